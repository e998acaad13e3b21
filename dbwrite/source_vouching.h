// Whether the text of a source file a PDB names may go into the database. The PDB is outside
// input that chooses which local file is read, so a file's text is taken only when the PDB
// vouches for its content (its MD5, SHA-1 or SHA-256 checksum matches the file) or when the
// file really lies under the directory the user gave in ZELK_SOURCE_ROOT (symlinks resolved:
// a link in the root's tree that leads out of it does not count). Any other file keeps its
// lines without text and is named once the files are known. Both source-lines readers ask here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dbwrite/source_stream.h"

namespace DIA {

// The checksum kinds a PDB records (CodeView's FileChecksumKind, DIA's CHKSUM_TYPE_*).
enum source_checksum_kind_t : uint32_t {
  source_checksum_none = 0,
  source_checksum_md5 = 1,
  source_checksum_sha1 = 2,
  source_checksum_sha256 = 3,
};

enum class source_verdict_t {
  no_file,       // the name maps to no regular file that can be read: no text either way
  vouched,       // the PDB's checksum matches the file
  under_root,    // the file lies under ZELK_SOURCE_ROOT
  md5_mismatch,  // the PDB's MD5 checksum does not match: the file loses its lines
  withheld,      // neither: the lines keep their numbers without text
  cancelled,     // the user cancelled while the file was read
};

struct source_check_t {
  source_verdict_t verdict = source_verdict_t::no_file;
  std::string md5_hex;  // the file's MD5 for a mismatch
  bool text_allowed() const { return verdict == source_verdict_t::vouched || verdict == source_verdict_t::under_root; }
};

// Checks the file a PDB name maps to against the checksum the PDB gives (kind and bytes;
// a checksum shorter than its kind's digest is none), reading it through stream.
source_check_t CheckSourceFile(source_stream_t& stream, const std::string& pdb_name, uint32_t kind,
                               const uint8_t* checksum, std::size_t checksum_size);

// The file at path, its links resolved, lies inside the directory ZELK_SOURCE_ROOT names.
bool LiesUnderSourceRoot(const std::string& path);

// Says which files keep their lines without text, one line each.
void ReportWithheldSources(const std::vector<std::string>& pdb_names);

} // namespace DIA
