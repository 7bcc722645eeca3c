// Internal steps of the decoder shared between its files.
#pragma once

#include "tools/lib/qvjpeg/qvjpeg_state.h"

namespace qvjpeg {

// headers.cpp
bool parse_scan(Decoder* d);
// The table phase that starts with marker `first` (or reads its first marker when -1), ending
// in a scan header.
bool parse_tables_then_scan(QvjpegState* h, int first = -1);

// scan.cpp
int take_marker(Decoder* d);
bool finish_sequential(Decoder* d, int marker);
bool decode_mcu_row(Decoder* d, int scale);
bool decode_scan(Decoder* d);
void reconstruct_mcu_row(Decoder* d);
bool next_scan(QvjpegState* h);

}  // namespace qvjpeg
