// Decoding one CodeView symbol record into LLVM's record type: a damaged record is a false,
// never an unchecked llvm::Error.
#pragma once

#include <llvm/DebugInfo/CodeView/SymbolRecordMapping.h>
#include <llvm/Support/BinaryByteStream.h>
#include <llvm/Support/BinaryStreamReader.h>

namespace zelk::pdb {

// What SymbolDeserializer::deserializeAs does, with its reader on the stack: it allocates one
// per record, and the model decodes a record on every symbol it is asked for.
template <typename T>
bool read_sym(const llvm::codeview::CVSymbol& sym, T& out) {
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

}  // namespace zelk::pdb
