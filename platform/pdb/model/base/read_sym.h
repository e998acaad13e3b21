// Decoding one CodeView symbol record into LLVM's record type: a damaged record is a false,
// never an unchecked llvm::Error.
#pragma once

#include <concepts>
#include <cstring>

#include <llvm/DebugInfo/CodeView/RecordSerialization.h>
#include <llvm/DebugInfo/CodeView/SymbolRecordMapping.h>
#include <llvm/Support/BinaryByteStream.h>
#include <llvm/Support/BinaryStreamReader.h>

namespace zelk::pdb {

// What SymbolDeserializer::deserializeAs does, with its reader on the stack: it allocates one
// per record, and the model decodes a record on every symbol it is asked for.
template <typename T>
bool read_sym_mapped(const llvm::codeview::CVSymbol& sym, T& out) {
  namespace cv = llvm::codeview;
  if (sym.length() < sizeof(cv::RecordPrefix)) return false;
  cv::CVSymbol record = sym;
  llvm::BinaryByteStream stream(record.content(), llvm::support::little);
  llvm::BinaryStreamReader reader(stream);
  cv::SymbolRecordMapping mapping(reader, cv::CodeViewContainer::ObjectFile);
  out.RecordOffset = 0;
  llvm::Error err = mapping.visitSymbolBegin(record);
  if (!err) err = mapping.visitKnownRecord(record, out);
  if (!err) err = mapping.visitSymbolEnd(record);
  if (err) {
    llvm::consumeError(std::move(err));
    return false;
  }
  return true;
}

template <typename T>
bool read_sym(const llvm::codeview::CVSymbol& sym, T& out) {
  return read_sym_mapped(sym, out);
}

// The records the model reads for every procedure, block and local are read field by field
// here, with the mapping's rules: fields in order, a name up to its NUL (none is damage), live
// range gaps up to the end or to a pad byte. The mapping's virtual reads cost several times
// the record itself.
class SymFields {
 public:
  // The record's content; false where the mapping must judge it (no prefix, or longer than
  // the longest record the mapping reads whole).
  bool open(const llvm::codeview::CVSymbol& sym) {
    if (sym.length() < sizeof(llvm::codeview::RecordPrefix)) return false;
    llvm::ArrayRef<uint8_t> content = sym.content();
    if (content.size() > llvm::codeview::MaxRecordLength - sizeof(llvm::codeview::RecordPrefix)) return false;
    p_ = content.data();
    end_ = p_ + content.size();
    return true;
  }
  template <typename T>
  bool take(T& v) {
    if (static_cast<size_t>(end_ - p_) < sizeof(T)) return false;
    std::memcpy(&v, p_, sizeof(T));
    p_ += sizeof(T);
    return true;
  }
  bool take(llvm::codeview::TypeIndex& v) {
    uint32_t index;
    if (!take(index)) return false;
    v.setIndex(index);
    return true;
  }
  bool name(llvm::StringRef& v) {
    const void* nul = std::memchr(p_, 0, static_cast<size_t>(end_ - p_));
    if (!nul) return false;
    const auto* stop = static_cast<const uint8_t*>(nul);
    v = llvm::StringRef(reinterpret_cast<const char*>(p_), static_cast<size_t>(stop - p_));
    p_ = stop + 1;
    return true;
  }
  bool range(llvm::codeview::LocalVariableAddrRange& r) {
    return take(r.OffsetStart) && take(r.ISectStart) && take(r.Range);
  }
  bool gaps(std::vector<llvm::codeview::LocalVariableAddrGap>& out) {
    while (p_ != end_ && *p_ < 0xF0) {
      llvm::codeview::LocalVariableAddrGap g;
      if (!take(g.GapStartOffset) || !take(g.Range)) return false;
      out.push_back(g);
    }
    return true;
  }

 private:
  const uint8_t* p_ = nullptr;
  const uint8_t* end_ = nullptr;
};

inline bool read_sym(const llvm::codeview::CVSymbol& sym, llvm::codeview::ProcSym& out) {
  SymFields f;
  if (!f.open(sym)) return read_sym_mapped(sym, out);
  out.RecordOffset = 0;
  return f.take(out.Parent) && f.take(out.End) && f.take(out.Next) && f.take(out.CodeSize) &&
         f.take(out.DbgStart) && f.take(out.DbgEnd) && f.take(out.FunctionType) && f.take(out.CodeOffset) &&
         f.take(out.Segment) && f.take(out.Flags) && f.name(out.Name);
}

inline bool read_sym(const llvm::codeview::CVSymbol& sym, llvm::codeview::BlockSym& out) {
  SymFields f;
  if (!f.open(sym)) return read_sym_mapped(sym, out);
  out.RecordOffset = 0;
  return f.take(out.Parent) && f.take(out.End) && f.take(out.CodeSize) && f.take(out.CodeOffset) &&
         f.take(out.Segment) && f.name(out.Name);
}

inline bool read_sym(const llvm::codeview::CVSymbol& sym, llvm::codeview::LocalSym& out) {
  SymFields f;
  if (!f.open(sym)) return read_sym_mapped(sym, out);
  out.RecordOffset = 0;
  return f.take(out.Type) && f.take(out.Flags) && f.name(out.Name);
}

// Every procedure's frame record, read with its procedure's locals.
inline bool read_sym(const llvm::codeview::CVSymbol& sym, llvm::codeview::FrameProcSym& out) {
  SymFields f;
  if (!f.open(sym)) return read_sym_mapped(sym, out);
  out.RecordOffset = 0;
  return f.take(out.TotalFrameBytes) && f.take(out.PaddingFrameBytes) && f.take(out.OffsetToPadding) &&
         f.take(out.BytesOfCalleeSavedRegisters) && f.take(out.OffsetOfExceptionHandler) &&
         f.take(out.SectionIdOfExceptionHandler) && f.take(out.Flags);
}

// Every public, read for the symbols table and again for each public asked for.
inline bool read_sym(const llvm::codeview::CVSymbol& sym, llvm::codeview::PublicSym32& out) {
  SymFields f;
  if (!f.open(sym)) return read_sym_mapped(sym, out);
  out.RecordOffset = 0;
  return f.take(out.Flags) && f.take(out.Offset) && f.take(out.Segment) && f.name(out.Name);
}

inline bool read_sym(const llvm::codeview::CVSymbol& sym, llvm::codeview::DefRangeFramePointerRelSym& out) {
  SymFields f;
  if (!f.open(sym)) return read_sym_mapped(sym, out);
  out.RecordOffset = 0;
  return f.take(out.Hdr.Offset) && f.range(out.Range) && f.gaps(out.Gaps);
}

// The register ranges: a header of their own, then the range and its gaps.
template <typename T>
  requires std::same_as<T, llvm::codeview::DefRangeRegisterSym> ||
           std::same_as<T, llvm::codeview::DefRangeRegisterRelSym>
bool read_sym(const llvm::codeview::CVSymbol& sym, T& out) {
  SymFields f;
  if (!f.open(sym)) return read_sym_mapped(sym, out);
  out.RecordOffset = 0;
  return f.take(out.Hdr) && f.range(out.Range) && f.gaps(out.Gaps);
}

}  // namespace zelk::pdb
