#pragma once
// The XMP file handlers, over exempi: start-up, format checks, and file objects that read and write
// the XMP of one media file. Toolkit failures throw Xmp::XmpError; an open that finds no file or no
// handler answers false.
#include <cstdint>
#include <string>

#include "xmp/TXMPMeta.h"
#include "xmp/XmpError.h"

struct _XmpFile;

// Where a file keeps its packet, as the handler read it. Offset and length are -1 when the handler
// does not say; charForm 0 is UTF-8.
struct XMP_PacketInfo {
  int64_t offset = -1;
  int32_t length = -1;
  int32_t padSize = 0;
  uint8_t charForm = 0;
  bool writeable = false;
  bool hasWrapper = false;
};

// File formats: four characters; four blanks is "unknown", which also asks the handlers to detect it.
constexpr uint32_t kXMP_UnknownFile = 0x20202020;
constexpr uint32_t kXMP_PNGFile = 0x504E4720;  // "PNG "
constexpr uint32_t kXMP_UCFFile = 0x55434620;  // "UCF "
// Open flags (the toolkit's values).
constexpr uint32_t kXMPFiles_OpenForRead = 0x1;
constexpr uint32_t kXMPFiles_OpenForUpdate = 0x2;
constexpr uint32_t kXMPFiles_OpenUseSmartHandler = 0x20;
constexpr uint32_t kXMPFiles_OpenLimitedScanning = 0x80;
// Close flags.
constexpr uint32_t kXMPFiles_NoOptions = 0;
constexpr uint32_t kXMPFiles_UpdateSafely = 0x1;  // write a temporary file and swap it in
// Handler flags.
constexpr uint32_t kXMPFiles_CanInjectXMP = 0x1;
constexpr uint32_t kXMPFiles_CanExpand = 0x2;
constexpr uint32_t kXMPFiles_AllowsSafeUpdate = 0x200;
constexpr uint32_t kXMPFiles_UsesSidecarXMP = 0x800;

template <class tStringObj>
class TXMPFiles {
 public:
  // Starts the file handlers (and the core under them); counted like TXMPMeta::Initialize.
  // exempi fixes its own start options, so options are accepted and not used.
  static bool Initialize(uint32_t options = 0);
  // Ends one successful Initialize; a call without one does nothing.
  static void Terminate();

  // The format of the file as the handlers detect it; kXMP_UnknownFile when none knows it or the file
  // cannot be read.
  static uint32_t CheckFileFormat(const char* filePath);
  // The handler flags of a format; false when no handler serves it.
  static bool GetFormatInfo(uint32_t format, uint32_t* handlerFlags);

  TXMPFiles();
  // Closes an open file without writing.
  ~TXMPFiles();
  TXMPFiles(const TXMPFiles&) = delete;
  TXMPFiles& operator=(const TXMPFiles&) = delete;

  // The format is always detected (exempi takes none), so any value behaves as kXMP_UnknownFile.
  // False when the file is missing, unreadable or has no handler.
  bool OpenFile(const char* filePath, uint32_t format = kXMP_UnknownFile, uint32_t openFlags = 0);
  // Writes what PutXMP left when the file was opened for update; kXMPFiles_UpdateSafely asks for the
  // temporary-file route, which the handler flags must allow.
  void CloseFile(uint32_t closeFlags = kXMPFiles_NoOptions);
  bool IsOpen() const { return mOpen; }

  bool GetFileInfo(tStringObj* filePath, uint32_t* openFlags, uint32_t* format, uint32_t* handlerFlags) const;
  // False when the file holds no XMP.
  bool GetXMP(TXMPMeta<tStringObj>* xmpObj) const;
  // The packet as the file holds it and where, without parsing it (parsing is the costly part of a
  // read); xmpObj, when given, also receives the parsed object.
  bool GetXMP(TXMPMeta<tStringObj>* xmpObj, tStringObj* xmpPacket, XMP_PacketInfo* packetInfo) const;
  bool CanPutXMP(const TXMPMeta<tStringObj>& xmpObj) const;
  void PutXMP(const TXMPMeta<tStringObj>& xmpObj);

 private:
  _XmpFile* mFile;  // never null
  bool mOpen = false;
};

extern template class TXMPFiles<std::string>;
