// IDiaDataSource: opens a PDB by path or through an executable's CodeView record.
#include <cstring>

#include "dia/collection.h"
#include "model/exe_debug_info.h"
#include "win32/errors.h"

namespace zelk::dia {

namespace {

// An error value without a case of its own falls in with corrupt and becomes E_PDB_CORRUPT, so a
// new OpenError needs its own case to be told apart.
HRESULT open_failure(pdb::OpenError e) {
  switch (e) {
    case pdb::OpenError::not_found: return E_PDB_NOT_FOUND;
    case pdb::OpenError::io: return E_PDB_FILE_SYSTEM;
    case pdb::OpenError::not_pdb: return E_PDB_FORMAT;
    case pdb::OpenError::limit: return E_PDB_LIMIT;
    case pdb::OpenError::corrupt:
    default: return E_PDB_CORRUPT;
  }
}

// The age an executable records matches the DBI stream's; a PDB without one is matched by
// its info stream.
uint32_t matching_age(const pdb::Identity& id) { return id.has_dbi ? id.dbi_age : id.age; }

// Holds at most one PDB. model_ is set only by loaded(), once the checks have passed, so a failed
// load leaves it null and the caller may try another; after a load that worked, further loads
// answer E_PDB_USAGE. Sessions share the model through the shared_ptr, so it can outlive this
// object.
class DiaDataSource : public ComObject<DiaDataSource, IDiaDataSource> {
 public:
  // After a load that worked: what the PDB's damage left out, once it has been read.
  HRESULT STDMETHODCALLTYPE get_lastError(BSTR* text) override {
    if (!text) return E_POINTER;
    *text = nullptr;
    std::string error = last_error_;
    // The text of a failed call comes first; the model's report is asked for only when there is
    // none. It goes into the local copy, so last_error_ stays empty and a later call asks the
    // model again.
    if (error.empty() && model_) error = model_->left_out_report();
    if (error.empty()) return S_FALSE;
    *text = make_bstr(error);
    return *text ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE loadDataFromPdb(LPCOLESTR pdbPath) override {
    return guarded([&] { return load(pdbPath, nullptr, 0, 0, false); });
  }
  HRESULT STDMETHODCALLTYPE loadAndValidateDataFromPdb(LPCOLESTR pdbPath, GUID* pcsig70, DWORD sig,
                                                       DWORD age) override {
    return guarded([&] { return load(pdbPath, pcsig70, sig, age, true); });
  }
  HRESULT STDMETHODCALLTYPE loadDataForExe(LPCOLESTR executable, LPCOLESTR searchPath, IUnknown*) override {
    return guarded([&]() -> HRESULT {
      if (model_) return fail(E_PDB_USAGE, "a PDB is loaded already");
      if (!executable) return fail(E_INVALIDARG, "no executable");
      std::string exe = path_from_wide(executable);
      pdb::ExeDebugInfo info;
      switch (pdb::read_exe_debug_info(exe, info)) {
        case pdb::ExeError::none: break;
        case pdb::ExeError::not_found: return fail(E_PDB_NOT_FOUND, "executable not found: " + exe);
        case pdb::ExeError::io: return fail(E_PDB_FILE_SYSTEM, "executable cannot be read: " + exe);
        case pdb::ExeError::not_pe: return fail(E_PDB_INVALID_EXECUTABLE, "not a PE image: " + exe);
        case pdb::ExeError::no_debug_info: return fail(E_PDB_NO_DEBUG_INFO, "no CodeView record: " + exe);
      }
      // What to report if no candidate fits. A signature or age mismatch replaces whatever stands
      // here, while an open failure replaces only the initial "not found". With a missing file, a
      // corrupt one and one of the wrong age, in that order, the answer is E_PDB_INVALID_AGE; a
      // corrupt file after that would not change it.
      HRESULT result = E_PDB_NOT_FOUND;
      std::string why = "no PDB found for " + exe;
      for (const std::string& path : pdb::pdb_candidates(exe, info, searchPath ? path_from_wide(searchPath) : "")) {
        pdb::OpenResult r = pdb::PdbModel::open(path);
        if (!r.model) {
          if (r.error != pdb::OpenError::not_found && result == E_PDB_NOT_FOUND) {
            result = open_failure(r.error);
            why = path + ": " + r.message;
          }
          continue;
        }
        const pdb::Identity& id = r.model->identity();
        // The executable's record decides the comparison: all 16 bytes of the GUID when it carries
        // one, else the signature alone.
        bool same = info.has_guid ? std::memcmp(id.guid.bytes, info.guid.bytes, 16) == 0
                                  : id.signature == info.signature;
        if (!same) {
          result = E_PDB_INVALID_SIG;
          why = path + ": signature mismatch";
          continue;
        }
        if (matching_age(id) != info.age) {
          result = E_PDB_INVALID_AGE;
          why = path + ": age mismatch";
          continue;
        }
        // This must come before loaded(), which takes the model out of r. It returns nothing used
        // here, so the load goes on whatever the sections show.
        r.model->check_sections(info.sections, exe);
        return loaded(std::move(r.model));
      }
      return fail(result, why);
    });
  }
  HRESULT STDMETHODCALLTYPE openSession(IDiaSession** session) override {
    return guarded([&]() -> HRESULT {
      if (!session) return E_POINTER;
      *session = nullptr;
      if (!model_) return fail(E_UNEXPECTED, "no PDB loaded");
      return make_session(model_, session);
    });
  }

 private:
  // The text goes with the code to the message text of the failure too.
  HRESULT fail(HRESULT hr, std::string text) {
    // Stored first, because the next call passes on last_error_'s own buffer. The code is returned
    // so that callers can write return fail(...).
    last_error_ = std::move(text);
    win32::set_failure_text(static_cast<DWORD>(hr), last_error_.c_str());
    return hr;
  }

  // The one place where model_ is set. Both failure texts are cleared, so an earlier failed
  // attempt is not reported after this success.
  HRESULT loaded(std::unique_ptr<pdb::PdbModel> model) {
    model_ = std::shared_ptr<pdb::PdbModel>(std::move(model));
    last_error_.clear();
    win32::set_failure_text(0, nullptr);
    return S_OK;
  }

  // The shared body of both path loads. Without validate, guid, sig and age are ignored; with it,
  // a null guid means that sig is compared instead. Each refusal returns before model_ is touched.
  HRESULT load(LPCOLESTR path_text, const GUID* guid, DWORD sig, DWORD age, bool validate) {
    if (model_) return fail(E_PDB_USAGE, "a PDB is loaded already");
    if (!path_text) return fail(E_INVALIDARG, "no path");
    std::string path = path_from_wide(path_text);
    pdb::OpenResult r = pdb::PdbModel::open(path);
    if (!r.model) return fail(open_failure(r.error), path + ": " + r.message);
    if (validate) {
      const pdb::Identity& id = r.model->identity();
      bool same = guid ? std::memcmp(id.guid.bytes, guid, 16) == 0 : id.signature == sig;
      if (!same) return fail(E_PDB_INVALID_SIG, path + ": signature mismatch");
      if (matching_age(id) != age) return fail(E_PDB_INVALID_AGE, path + ": age mismatch");
    }
    // The executable the PDB was written with, when it lies beside it, has the section table
    // the PDB's copy is checked against.
    pdb::ExeDebugInfo executable;
    // Having no such executable is no failure: the PDB then loads without this check.
    if (pdb::executable_beside(path, r.model->identity(), executable))
      r.model->check_sections(executable.sections, executable.path);
    return loaded(std::move(r.model));
  }

  std::shared_ptr<pdb::PdbModel> model_;
  std::string last_error_;
};

}  // namespace

// create hands over one reference and QueryInterface adds the caller's, so Release takes the count
// from 2 back to 1. When the interface is not supported, the count goes from 1 to 0 and the object
// is deleted here.
HRESULT make_data_source(REFIID iid, void** out) {
  IDiaDataSource* source = nullptr;
  HRESULT hr = DiaDataSource::create(&source);
  if (hr != S_OK) return hr;
  hr = source->QueryInterface(iid, out);
  source->Release();
  return hr;
}

}  // namespace zelk::dia
