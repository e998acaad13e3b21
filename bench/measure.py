"""Wall time, CPU time and peak memory of one command, for the benchmark scripts."""
import os
import subprocess
import sys

# Runs in a python child of its own, so that the peak RSS and CPU time of its children are the
# command's alone.
_CHILD = ("import resource,subprocess,sys,time;s=time.monotonic();"
          "p=subprocess.run(sys.argv[2:],stdout=open(sys.argv[1],'wb'),stderr=subprocess.PIPE);"
          "t=time.monotonic()-s;u=resource.getrusage(resource.RUSAGE_CHILDREN);"
          "sys.stderr.buffer.write(p.stderr[-3000:]);print(p.returncode,t,u.ru_maxrss,u.ru_utime+u.ru_stime)")


def measure_all(cmd, stdout_path=os.devnull):
    """Runs cmd with its standard output written to stdout_path; returns its exit code, wall time in
    seconds, CPU time (user and system) in seconds, peak RSS in KB and the last 3000 bytes of its
    standard error."""
    p = subprocess.run([sys.executable, "-c", _CHILD, stdout_path, *cmd], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True, check=True)
    rc, seconds, peak_kb, cpu = p.stdout.split()
    return int(rc), float(seconds), float(cpu), int(peak_kb), p.stderr


def measure(cmd, stdout_path=os.devnull):
    """The same without the CPU time: exit code, wall seconds, peak RSS in KB, standard error's tail."""
    rc, seconds, _, peak_kb, err = measure_all(cmd, stdout_path)
    return rc, seconds, peak_kb, err
