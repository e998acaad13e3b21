#include "dbwrite/call_conv.h"

bool is_far_call_conv(uint32_t call_conv) {
  switch (call_conv) {
    case 1:   // CV_CALL_FAR_C
    case 3:   // CV_CALL_FAR_PASCAL
    case 5:   // CV_CALL_FAR_FAST
    case 8:   // CV_CALL_FAR_STD
    case 10:  // CV_CALL_FAR_SYS
      return true;
    default:
      return false;
  }
}
