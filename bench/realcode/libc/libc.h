/* The C library declarations the bench programs need: this machine has no Windows SDK for the
   target, and the bench links without a C library (unresolved calls are never run). */
#ifndef BENCH_LIBC_H
#define BENCH_LIBC_H
#include <stddef.h>
#include <stdarg.h>
/* 64 bits wide even where long has 32, as on Windows targets. */
typedef long long time_t;
struct tm { int tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year, tm_wday, tm_yday, tm_isdst; };
/* The structure is never defined here, so programs can pass FILE pointers around but cannot take
   its size or reach a field. */
typedef struct bench_file FILE;
extern FILE* stdout;
extern FILE* stderr;
/* The argument is dropped by the preprocessor and never evaluated, so a side effect inside an
   assert does not happen. This holds whether or not NDEBUG is defined. */
#define assert(x) ((void)0)
/* From here on there are prototypes only. They let the compiler check arguments and lay out calls,
   while the symbols stay unresolved in the object file. A function that a new bench program needs
   has to be added here with its exact signature. */
void* memcpy(void*, const void*, size_t);
void* memmove(void*, const void*, size_t);
void* memset(void*, int, size_t);
int memcmp(const void*, const void*, size_t);
void* memchr(const void*, int, size_t);
size_t strlen(const char*);
int strcmp(const char*, const char*);
int strncmp(const char*, const char*, size_t);
char* strcpy(char*, const char*);
char* strncpy(char*, const char*, size_t);
char* strchr(const char*, int);
char* strrchr(const char*, int);
char* strstr(const char*, const char*);
size_t strcspn(const char*, const char*);
size_t strspn(const char*, const char*);
char* strcat(char*, const char*);
void* malloc(size_t);
void* calloc(size_t, size_t);
void* realloc(void*, size_t);
void free(void*);
size_t _msize(void*);
void abort(void);
void exit(int);
int atoi(const char*);
long strtol(const char*, char**, int);
double strtod(const char*, char**);
char* getenv(const char*);
void qsort(void*, size_t, size_t, int (*)(const void*, const void*));
int abs(int);
double fabs(double);
double floor(double);
double ceil(double);
double sqrt(double);
double pow(double, double);
double log(double);
double log10(double);
double exp(double);
double fmod(double, double);
double sin(double);
double cos(double);
double tan(double);
double atan(double);
double atan2(double, double);
double trunc(double);
double round(double);
time_t time(time_t*);
struct tm* localtime(const time_t*);
struct tm* gmtime(const time_t*);
size_t strftime(char*, size_t, const char*, const struct tm*);
int printf(const char*, ...);
int fprintf(FILE*, const char*, ...);
int sprintf(char*, const char*, ...);
int snprintf(char*, size_t, const char*, ...);
/* The v forms take a va_list that the caller has already started, which is why stdarg.h is
   included above. */
int vsnprintf(char*, size_t, const char*, va_list);
int vfprintf(FILE*, const char*, va_list);
int fputs(const char*, FILE*);
int fflush(FILE*);
int puts(const char*);
int isspace(int);
int isdigit(int);
int isalpha(int);
int isalnum(int);
int tolower(int);
int toupper(int);
/* Compiler builtins give these values as constants, so they need no library symbol and can stand
   in static initialisers. INFINITY and NAN are float, HUGE_VAL is double. */
#define INFINITY (__builtin_inff())
#define NAN (__builtin_nanf(""))
#define HUGE_VAL (__builtin_huge_val())
#endif
