// Every text the pack library's reporter shows: the two box titles and the messages
// (docs/pack-format.md tells when each is shown). A message that ends in a blank or a
// colon is followed directly by a path.
//
// The texts are part of what callers and users see (tools print them, scripts match
// them), so each is kept exactly as it has always read, odd spellings included. Two of
// them differ only in their first letter on purpose: "Compress Error " is a whole file
// that zlib refused, "compress Error " a part of a file stored in parts, and the letter
// case is what tells the two apart in a report.
#pragma once

namespace fernhollow {

// Box titles: a fatal error (OK box, the process ends) and a continuable one (Yes/No).
inline constexpr char16_t kFatalTitle[] = u"Quoddle Fatal Error :";
inline constexpr char16_t kContinueTitle[] = u"Quoddle Error Continue: ";

// Building (fatal unless marked continuable).
inline constexpr char16_t kMsgBuildNoMemory[] = u"Can't allocate memory";
inline constexpr char16_t kMsgReadWholeFile[] = u"Read Error line 290 :";  // + source path
inline constexpr char16_t kMsgCompressWholeFile[] = u"Compress Error ";    // + path; continuable
inline constexpr char16_t kMsgReadPart[] = u"Read Error ";                 // + path; continuable
inline constexpr char16_t kMsgCompressPart[] = u"compress Error ";         // + path; continuable

// Opening (all fatal).
inline constexpr char16_t kMsgReadPackHeader[] = u"Failed to read pack header opening pack";
inline constexpr char16_t kMsgIndexNoMemory[] = u"Failed to allocate memory";
inline constexpr char16_t kMsgIndexRead[] = u"Failed to Read file data";
inline constexpr char16_t kMsgIndexDecompress[] = u"Failed to decompress file data";
inline constexpr char16_t kMsgHandleNoMemory[] = u"failed to allocate *file\\mem: Openfile";
inline constexpr char16_t kMsgHandleDataNoMemory[] = u"failed To allocate memory: OpenFile";

// Extraction.
inline constexpr char16_t kMsgNoFilesSelected[] = u"No files selected";  // continuable
inline constexpr char16_t kMsgStreamRead[] = u"Failed to read data in pack";
inline constexpr char16_t kMsgExtraction[] = u"Extraction Error ";  // + entry path; continuable
inline constexpr char16_t kMsgCrcMismatch[] =
    u"Extract Error CRC doesn't match ";  // + path; continuable
// An entry of 2 GiB or more, which no 32-bit byte count can hand over whole: not stored by
// a build ("not stored: " + source path + kMsgTooLarge), refused by an extraction into
// memory (kMsgExtraction + entry path + kMsgTooLarge); both continuable.
inline constexpr char16_t kMsgNotStored[] = u"not stored: ";
inline constexpr char16_t kMsgTooLarge[] = u" (2 GiB or more)";

}  // namespace fernhollow
