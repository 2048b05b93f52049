#pragma once
// Trimmed copies, whole copies and sizes of the sound files the importer opened. Each works on the
// file's path alone, through handles of its own, so the open file's reads are left where they were.
#include <sndfile.h>

#include <string>

#include "wrenfold/plugin/WrenfoldImporter.h"

namespace sndfile {

// Opens the file for reading through a descriptor of its own: any path the system takes opens
// (libsndfile's own open stops at 1024 bytes), a FIFO or device is refused at once instead of
// waited on, and a failure answers why (kImpErr_FileOpenFailed, kImpErr_FileReadFailed,
// kImpErr_NotMyFormat, kImpErr_BadMediaFile, kImpErr_UnsupportedEncoding).
int32_t OpenForReading(const std::string& path, SF_INFO& info, SNDFILE*& handle);
// A file that does not say how long it is (a FLAC or Ogg stream written without its length: libsndfile
// answers SF_COUNT_MAX frames) is counted by decoding it, and the handle opened again at its start;
// kImpErr_BadMediaFile when it does not decode to its end.
int32_t MeasureUnknownLength(const std::string& path, SF_INFO& info, SNDFILE*& handle);

// kImpSel_CheckTrim: any frame is a cut point; a range running past the end is shortened to it.
int32_t CheckTrim(const std::string& source, ksCheckTrimRecord& record);
// kImpSel_TrimFile: the range into a new file of the source's format and sample type.
int32_t TrimFile(const std::string& source, const ksTrimFileRecord& record);
// kImpSel_CalcSize: the file's size, or what a trimmed file of the range would take.
int32_t CalcSize(const std::string& source, ksCalcSizeRecord& record);
// kImpSel_CopyFile: the file's bytes to the destination.
int32_t CopyFile(const std::string& source, const ksCopyFileRecord& record);

}  // namespace sndfile
