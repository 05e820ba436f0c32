// Sample TagInfo values for tests of what the programs show and send: a blank NTAG213 that is
// ready to program, and one with every field set. A test changes what its cases need.
#pragma once

#include "reader/tag_info.h"

namespace tapquill::test_support {

// Formatted, writable, with its capacity known, no records, no note and no raw memory.
inline reader::TagInfo ready_ntag213() {
    reader::TagInfo tag;
    tag.uid = "04:A2:3B:1C:5D:80:00";
    tag.kind = "NFC Type 2 (NTAG213)";
    tag.formatted = true;
    tag.capacity = 144;
    tag.used = 0;
    tag.writable = true;
    return tag;
}

// Every optional field present: a link, a Thai text (glyphs outside Latin), a note and 40 pages.
inline reader::TagInfo full_ntag213() {
    reader::TagInfo tag = ready_ntag213();
    tag.used = 40;
    tag.records = {{"URL", "https://example.com"},
                   {"Text", "\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35"}};
    tag.note = "Locked.";
    tag.raw = Bytes(160, 0x41);
    return tag;
}

}  // namespace tapquill::test_support
