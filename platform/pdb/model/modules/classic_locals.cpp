/*
 * Reduces three kinds of variable record to one shape: name, type, place, register and offset. The
 * record's kind picks the reader, and out is filled after a successful read, so a false return
 * leaves it untouched. The name is a view, not a copy, so the record's bytes must outlive out.
 */
#include "model/modules/classic_locals.h"

#include <llvm/DebugInfo/CodeView/SymbolRecord.h>

#include "model/base/read_sym.h"

namespace zelk::pdb {

namespace cv = llvm::codeview;
using SK = cv::SymbolKind;

bool read_classic(const cv::CVSymbol& sym, uint16_t frame_base, ClassicLocal& out) {
  switch (sym.kind()) {
    case SK::S_REGREL32: {
      cv::RegRelativeSym x(cv::SymbolRecordKind::RegRelativeSym);
      if (!read_sym(sym, x)) return false;
      out = {x.Name, x.Type.getIndex(), loc_reg_rel, static_cast<uint16_t>(x.Register),
             static_cast<int32_t>(x.Offset)};
      return true;
    }
    case SK::S_BPREL32: {
      cv::BPRelativeSym x(cv::SymbolRecordKind::BPRelativeSym);
      if (!read_sym(sym, x)) return false;
      out = {x.Name, x.Type.getIndex(), loc_reg_rel, frame_base, x.Offset};
      return true;
    }
    case SK::S_REGISTER: {
      cv::RegisterSym x(cv::SymbolRecordKind::RegisterSym);
      if (!read_sym(sym, x)) return false;
      // A value held in a register has no offset, so 0 fills the field.
      out = {x.Name, x.Index.getIndex(), loc_enregistered, static_cast<uint16_t>(x.Register), 0};
      return true;
    }
    default:
      return false;
  }
}

}  // namespace zelk::pdb
