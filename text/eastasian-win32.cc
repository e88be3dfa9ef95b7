#include <windows.h>

#include "text/eastasian.h"

namespace ravlo::text {

// On when the console's output code page is a CJK one: Shift JIS (932), GBK
// (936), Korean (949), Big5 (950) or EUC-JP (51932). Off without a console,
// where the code page reads 0.
bool platformEastAsianMode(std::string_view) {
  switch (GetConsoleOutputCP()) {
    case 932:
    case 936:
    case 949:
    case 950:
    case 51932:
      return true;
  }
  return false;
}

}  // namespace ravlo::text
