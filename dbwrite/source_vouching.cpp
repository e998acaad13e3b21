/*
 * Decides whether a source file's text may be used, by content first and by place second.
 * CheckSourceFile maps and opens the name, hashes the stream with the hash its checksum kind calls
 * for and compares the digests; where that settles nothing, LiesUnderSourceRoot compares resolved
 * paths. The caller gets a verdict, and the stream is closed again once it had been opened.
 */
#include "dbwrite/source_vouching.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "dbwrite/md5.h"
#include "dbwrite/sha1.h"
#include "dbwrite/sha256.h"
#include "plugin/glue/message_stream.h"

namespace DIA {

namespace {

// 0 for an unknown kind makes CheckSourceFile skip the comparison and go by the file's place
// alone.
std::size_t digest_size(uint32_t kind) {
  switch (kind) {
  case source_checksum_md5: return sizeof md5_digest_t::bytes;
  case source_checksum_sha1: return sha1_t::digest_size;
  case source_checksum_sha256: return sha256_t::digest_size;
  default: return 0;
  }
}

// The digest of the rest of the stream, by a hash of the sha_blocks_t kind, into digest.
template <typename Hash>
void digest_of(source_stream_t& stream, uint8_t* digest) {
  Hash hash;
  char piece[1 << 16];
  for (;;) {
    const std::streamsize got = stream.rdbuf()->sgetn(piece, sizeof piece);
    if (got <= 0) break;
    hash.update(reinterpret_cast<const uint8_t*>(piece), static_cast<std::size_t>(got));
  }
  // finish takes an array of exactly the hash's size, so the digest is made here and copied into
  // the caller's larger buffer.
  uint8_t made[Hash::digest_size];
  hash.finish(made);
  std::memcpy(digest, made, sizeof made);
}

// The path with its links resolved; empty when it cannot be.
std::string resolved(const char* path) {
  // realpath allocates its result with malloc, hence free as the deleter.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path, nullptr), &std::free);
  return real ? std::string(real.get()) : std::string();
}

} // namespace

bool LiesUnderSourceRoot(const std::string& path) {
  const char* root = std::getenv("ZELK_SOURCE_ROOT");
  if (!root || !*root) return false;
  const std::string real_root = resolved(root), real_path = resolved(path.c_str());
  if (real_root.empty() || real_path.empty()) return false;
  // "/" already ends in the separator, so the test below, which looks for one after the root,
  // would fail for it.
  if (real_root == "/") return true;
  // The separator test keeps siblings out: with root /src, /src2/a.c shares the prefix but has '2'
  // at index 4.
  return real_path.size() > real_root.size() && real_path.compare(0, real_root.size(), real_root) == 0 &&
         real_path[real_root.size()] == '/';
}

source_check_t CheckSourceFile(source_stream_t& stream, const std::string& pdb_name, uint32_t kind,
                               const uint8_t* checksum, std::size_t checksum_size) {
  source_check_t check;
  const std::string path = LocalSourcePath(pdb_name);
  if (path.empty()) return check;
  if (!stream.open_pdb_name(pdb_name)) return check;
  const std::size_t wanted = checksum ? digest_size(kind) : 0;
  if (wanted && checksum_size >= wanted) {
    // Sized for SHA-256, the longest of the three; just the first wanted bytes are compared.
    uint8_t digest[sha256_t::digest_size] = {};
    if (kind == source_checksum_md5) {
      md5_t md5(stream);
      md5_digest_t& made = md5.digest();
      std::memcpy(digest, made.bytes, sizeof made.bytes);
      check.md5_hex = made.hex();
    } else if (kind == source_checksum_sha1) {
      digest_of<sha1_t>(stream, digest);
    } else {
      digest_of<sha256_t>(stream, digest);
    }
    // Asked before the comparison: a cancelled read leaves a digest of part of the file, which
    // would pass for a mismatch.
    const bool cancelled = stream.cancelled();
    stream.close();
    if (cancelled) {
      check.verdict = source_verdict_t::cancelled;
      return check;
    }
    if (std::memcmp(digest, checksum, wanted) == 0) {
      check.verdict = source_verdict_t::vouched;
      return check;
    }
    // A wrong MD5 is final, even for a file under the root. A wrong SHA-1 or SHA-256 falls through
    // to the root test.
    if (kind == source_checksum_md5) {
      check.verdict = source_verdict_t::md5_mismatch;
      return check;
    }
  }
  stream.close();
  check.verdict = LiesUnderSourceRoot(path) ? source_verdict_t::under_root : source_verdict_t::withheld;
  return check;
}

void ReportWithheldSources(const std::vector<std::string>& pdb_names) {
  for (const std::string& name : pdb_names)
    message_stream << "[PDB] " << "Source file " << name
                   << ": no text imported (no checksum in the PDB matches it and it does not lie under ZELK_SOURCE_ROOT)"
                   << std::endl;
}

} // namespace DIA
