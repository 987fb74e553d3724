// Barcode texts. Symbols are not drawn yet: the text goes out as it came.
#include "printshim/printshim.h"

void PrintBarcode(char* text, size_t len) { OutBytes(text, len); }
