#pragma once
// Signed 32-bit result codes: negative fails, 0 and positive succeed.
#include <cstdint>
#include <string>

namespace zepcore {
using Result = int32_t;

constexpr Result kResult_Success = 0;
constexpr Result kResult_SuccessNoResult = 0x20070000;
constexpr Result kResult_Failure = static_cast<int32_t>(0xA00F0001u);
constexpr Result kResult_OutOfMemory = static_cast<int32_t>(0xA00F0006u);
constexpr Result kResult_Cancelled = static_cast<int32_t>(0xA00F0007u);
constexpr Result kResult_InterfaceNotFound = static_cast<int32_t>(0xA00A0001u);
// The object is in use by another caller, or not idle yet.
constexpr Result kResult_InUse = static_cast<int32_t>(0xA00F0009u);
constexpr Result kResult_NotIdle = static_cast<int32_t>(0xA00F000Bu);
// A path that does not exist or cannot be written, or a sequence of no files.
constexpr Result kResult_FileNotFound = static_cast<int32_t>(0xA00F0003u);
// A path that is not a folder where a folder is asked for.
constexpr Result kResult_NotAFolder = static_cast<int32_t>(0xA00F0004u);
// The file may not be replaced by a copy (other hard links, another writer, an owner that cannot be
// kept); what was to be written stays queued.
constexpr Result kResult_FileShared = static_cast<int32_t>(0xA00F0005u);

// Importer codes. A plug-in's SDK number becomes one of these through the importer's error table;
// the codes named here are the ones the host itself tests for or gives.
constexpr Result kResult_TimeInfoUnchanged = 0x20070002;  // the plug-in's SDK 12: no new time info
constexpr Result kResult_PrefsCreatedFile = 0x20070003;  // a no-file plug-in made a media file
constexpr Result kResult_MoreStreams = 0x20070004;       // another stream of the same file follows
constexpr Result kResult_NotMyFormat = static_cast<int32_t>(0xA0070010u);   // the plug-in does not handle the file
// Why a file did not open, from the host or from the plug-in's SDK 7, 8 and 9.
constexpr Result kResult_FileOpenFailed = static_cast<int32_t>(0xA007006Au);  // missing, unreadable, or no regular file
constexpr Result kResult_FileReadFailed = static_cast<int32_t>(0xA007006Bu);  // reading it failed
constexpr Result kResult_UnsupportedEncoding = static_cast<int32_t>(0xA007006Cu);  // the format's, not this encoding
constexpr Result kResult_NoImporter = static_cast<int32_t>(0xA0070064u);   // no importer opens the file
constexpr Result kResult_FrameTooLarge = static_cast<int32_t>(0xA0070065u);
constexpr Result kResult_NoMedia = static_cast<int32_t>(0xA0070066u);       // nothing to read: no file, no duration
constexpr Result kResult_UnknownImporterError = static_cast<int32_t>(0xA0070068u);  // an SDK number without a code
constexpr Result kResult_NoFrameSize = static_cast<int32_t>(0xA0070069u);
constexpr Result kResult_BadChannelCount = static_cast<int32_t>(0xA0070073u);
// An audio rate or length the media types cannot hold: not finite, not positive, or beyond them.
constexpr Result kResult_BadAudioFormat = static_cast<int32_t>(0xA0070076u);
constexpr Result kResult_FrameNotFound = static_cast<int32_t>(0xA0070075u);
constexpr Result kResult_Unsupported = static_cast<int32_t>(0xA0070077u);   // the plug-in or the host has no answer
constexpr Result kResult_LastStream = static_cast<int32_t>(0xA0070079u);    // the last stream of the file
constexpr Result kResult_NoStreams = static_cast<int32_t>(0xA0070082u);     // neither video nor audio
// An audio block that a read of cached audio alone wanted is not in the cache (silence stands in).
constexpr Result kResult_AudioNotCached = static_cast<int32_t>(0xA007012Fu);

// Metadata commits: the file cannot take metadata, so the change stays in the importer's memory only.
constexpr Result kResult_MetadataNotWritten = 0x20070005;
// Refreshing a media file.
constexpr Result kResult_BadMediaFile = static_cast<int32_t>(0xA0070081u);      // the plug-in's SDK 31
constexpr Result kResult_MediaFileDeleted = static_cast<int32_t>(0xA00C012Du);  // the file is gone
constexpr Result kResult_MediaFileUnreadable = static_cast<int32_t>(0xA00C012Eu);  // changed, and no longer opens
// Trimming a file.
constexpr Result kResult_TrimRefused = static_cast<int32_t>(0xA00701F5u);       // the plug-in will not trim it
constexpr Result kResult_TrimOutOfMemory = static_cast<int32_t>(0xA00701F6u);
constexpr Result kResult_TrimRangeInvalid = static_cast<int32_t>(0xA00701FBu);  // the range lies outside the file
// Media-importer modules.
constexpr Result kResult_MediaModuleError = static_cast<int32_t>(0xA00704B0u);      // the module's kMIResult_Error
constexpr Result kResult_MediaRequestCancelled = static_cast<int32_t>(0xA00704B1u); // cancelled or unknown request
constexpr Result kResult_MediaOperationPending = static_cast<int32_t>(0xA00704B2u); // the object has an operation pending
constexpr Result kResult_MediaNoRecord = static_cast<int32_t>(0xA00704B3u);         // no record obtained from the module yet

constexpr bool ResultSucceeded(Result r) { return r >= 0; }
constexpr bool ResultFailed(Result r) { return r < 0; }

// "0xA00F0001": the code as eight upper-case hex digits, the form logs and reports use.
std::string ResultToHexString(Result r);
// The constant's name for the general codes (kResult_Success to kResult_InterfaceNotFound, as
// "kResult_Failure"), else the hex form.
std::string ResultToString(Result r);
}  // namespace zepcore
