#pragma once
// Trimmed copies, whole copies and sizes of the sound files the importer opened. Each works on the
// file's path alone, through handles of its own, so the open file's reads are left where they were.
#include <string>

#include "wrenfold/plugin/WrenfoldImporter.h"

namespace sndfile {

// kImpSel_CheckTrim: any frame is a cut point; a range running past the end is shortened to it.
int32_t CheckTrim(const std::string& source, ksCheckTrimRecord& record);
// kImpSel_TrimFile: the range into a new file of the source's format and sample type.
int32_t TrimFile(const std::string& source, const ksTrimFileRecord& record);
// kImpSel_CalcSize: the file's size, or what a trimmed file of the range would take.
int32_t CalcSize(const std::string& source, ksCalcSizeRecord& record);
// kImpSel_CopyFile: the file's bytes to the destination.
int32_t CopyFile(const std::string& source, const ksCopyFileRecord& record);

}  // namespace sndfile
