/*
 * Wraps exempi's file calls in an object that owns one file handle and remembers in mOpen whether
 * a file is open on it. The normal path is OpenFile, then GetXMP or PutXMP, then CloseFile, after
 * which the object can open another file. When exempi refuses a call, ThrowIfError turns a
 * reported error into an exception; where none was reported, the methods either answer false or,
 * through Require, throw anyway.
 */
#include "xmp/TXMPFiles.h"

#include <exempi/xmp.h>

#include "XmpLibrary.h"

using Xmp::detail::XmpLibrary;
using Xmp::detail::XmpString;

namespace {

// exempi hands flag sets back through enum pointers, but a set of flags is no value of the enum:
// they are read as the integers they are.
static_assert(sizeof(XmpFileFormatOptions) == sizeof(uint32_t) && sizeof(XmpOpenFileOptions) == sizeof(uint32_t) &&
              sizeof(XmpFileType) == sizeof(uint32_t));
// The size check above matters here: exempi writes a whole enum through the pointer, so its size
// has to match the uint32_t behind it.
template <class Enum>
Enum* AsEnum(uint32_t* value) {
  return reinterpret_cast<Enum*>(value);
}

// For calls where a plain false would tell the caller nothing. The toolkit's own error is asked
// for first, so its number reaches the caller; kXmpErr_BadParam stands in only when it reported
// none.
void Require(bool ok, const char* operation) {
  if (ok) return;
  XmpLibrary::ThrowIfError(operation);
  throw Xmp::XmpError(Xmp::kXmpErr_BadParam, std::string(operation) + ": the toolkit refused the call");
}

}  // namespace

template <class tStringObj>
bool TXMPFiles<tStringObj>::Initialize(uint32_t /*options*/) {
  return XmpLibrary::Instance().Start(XmpLibrary::Part::kFiles, "TXMPFiles::Initialize");
}

template <class tStringObj>
void TXMPFiles<tStringObj>::Terminate() {
  XmpLibrary::Instance().End(XmpLibrary::Part::kFiles, "TXMPFiles::Terminate");
}

template <class tStringObj>
uint32_t TXMPFiles<tStringObj>::CheckFileFormat(const char* filePath) {
  constexpr const char* kOperation = "TXMPFiles::CheckFileFormat";
  if (filePath == nullptr) throw Xmp::XmpError(Xmp::kXmpErr_BadParam, std::string(kOperation) + ": null path");
  XmpLibrary::Instance().RequireStarted(kOperation);
  uint32_t format = 0;
  *AsEnum<XmpFileType>(&format) = xmp_files_check_file_format(filePath);
  return format;
}

template <class tStringObj>
bool TXMPFiles<tStringObj>::GetFormatInfo(uint32_t format, uint32_t* handlerFlags) {
  constexpr const char* kOperation = "TXMPFiles::GetFormatInfo";
  XmpLibrary::Instance().RequireStarted(kOperation);
  uint32_t flags = 0;
  // A false without a reported error means that no handler serves the format; *handlerFlags is
  // then left as it was.
  if (!xmp_files_get_format_info(static_cast<XmpFileType>(format), AsEnum<XmpFileFormatOptions>(&flags))) {
    XmpLibrary::ThrowIfError(kOperation);
    return false;
  }
  if (handlerFlags != nullptr) *handlerFlags = flags;
  return true;
}

template <class tStringObj>
TXMPFiles<tStringObj>::TXMPFiles() : mFile(nullptr) {
  XmpLibrary::Instance().RequireStarted("TXMPFiles::TXMPFiles");
  mFile = xmp_files_new();
  // Throwing here keeps mFile from being null in a finished object; the destructor does not run
  // for one that failed to construct.
  Require(mFile != nullptr, "TXMPFiles::TXMPFiles");
}

template <class tStringObj>
TXMPFiles<tStringObj>::~TXMPFiles() {
  // Freeing without a close drops the handler and the file without writing anything.
  xmp_files_free(mFile);
}

template <class tStringObj>
bool TXMPFiles<tStringObj>::OpenFile(const char* filePath, uint32_t /*format*/, uint32_t openFlags) {
  constexpr const char* kOperation = "TXMPFiles::OpenFile";
  if (filePath == nullptr) throw Xmp::XmpError(Xmp::kXmpErr_BadParam, std::string(kOperation) + ": null path");
  if (mOpen) throw Xmp::XmpError(Xmp::kXmpErr_BadParam, std::string(kOperation) + ": a file is open already");
  if (!xmp_files_open(mFile, filePath, static_cast<XmpOpenFileOptions>(openFlags))) {
    XmpLibrary::ThrowIfError(kOperation);
    return false;
  }
  mOpen = true;
  return true;
}

template <class tStringObj>
void TXMPFiles<tStringObj>::CloseFile(uint32_t closeFlags) {
  constexpr const char* kOperation = "TXMPFiles::CloseFile";
  // A repeated close does nothing, even after one that threw: mOpen is cleared before the result
  // of the write is checked, so a failed write is not tried again.
  if (!mOpen) return;
  mOpen = false;  // exempi lets go of the file whether or not the write succeeded
  Require(xmp_files_close(mFile, static_cast<XmpCloseFileOptions>(closeFlags)), kOperation);
}

template <class tStringObj>
bool TXMPFiles<tStringObj>::GetFileInfo(tStringObj* filePath, uint32_t* openFlags, uint32_t* format,
                                        uint32_t* handlerFlags) const {
  constexpr const char* kOperation = "TXMPFiles::GetFileInfo";
  if (!mOpen) return false;
  XmpString path;
  uint32_t open = 0, type = 0, flags = 0;
  Require(xmp_files_get_file_info(mFile, path.Get(), AsEnum<XmpOpenFileOptions>(&open), AsEnum<XmpFileType>(&type),
                                  AsEnum<XmpFileFormatOptions>(&flags)),
          kOperation);
  // Reached only when the call succeeded, so on a throw the caller's variables keep their values.
  if (filePath != nullptr) *filePath = path.Text();
  if (openFlags != nullptr) *openFlags = open;
  if (format != nullptr) *format = type;
  if (handlerFlags != nullptr) *handlerFlags = flags;
  return true;
}

template <class tStringObj>
bool TXMPFiles<tStringObj>::GetXMP(TXMPMeta<tStringObj>* xmpObj) const {
  constexpr const char* kOperation = "TXMPFiles::GetXMP";
  if (!mOpen) throw Xmp::XmpError(Xmp::kXmpErr_BadParam, std::string(kOperation) + ": no file is open");
  // exempi needs an object to fill, so with a null xmpObj the call becomes a test of whether the
  // file holds XMP.
  TXMPMeta<tStringObj> scratch;
  TXMPMeta<tStringObj>& target = xmpObj != nullptr ? *xmpObj : scratch;
  if (!xmp_files_get_xmp(mFile, target.GetInternalRef())) {
    XmpLibrary::ThrowIfError(kOperation);
    return false;
  }
  return true;
}

template <class tStringObj>
bool TXMPFiles<tStringObj>::GetXMP(TXMPMeta<tStringObj>* xmpObj, tStringObj* xmpPacket,
                                   XMP_PacketInfo* packetInfo) const {
  constexpr const char* kOperation = "TXMPFiles::GetXMP";
  if (!mOpen) throw Xmp::XmpError(Xmp::kXmpErr_BadParam, std::string(kOperation) + ": no file is open");
  XmpString packet;
  XmpPacketInfo info{};
  if (!xmp_files_get_xmp_xmpstring(mFile, packet.Get(), &info)) {
    XmpLibrary::ThrowIfError(kOperation);
    return false;
  }
  if (xmpPacket != nullptr) *xmpPacket = packet.Text();
  if (packetInfo != nullptr) {
    packetInfo->offset = info.offset;
    packetInfo->length = info.length;
    packetInfo->padSize = info.padSize;
    packetInfo->charForm = info.charForm;
    packetInfo->writeable = info.writeable;
    packetInfo->hasWrapper = info.hasWrapper;
  }
  // Parsing is a second request to the toolkit, made only when an object was given. The packet and
  // its place are already stored by then, even if that request answers false or throws.
  return xmpObj == nullptr || GetXMP(xmpObj);
}

template <class tStringObj>
bool TXMPFiles<tStringObj>::CanPutXMP(const TXMPMeta<tStringObj>& xmpObj) const {
  constexpr const char* kOperation = "TXMPFiles::CanPutXMP";
  if (!mOpen) return false;
  if (!xmp_files_can_put_xmp(mFile, xmpObj.GetInternalRef())) {
    XmpLibrary::ThrowIfError(kOperation);
    return false;
  }
  return true;
}

template <class tStringObj>
void TXMPFiles<tStringObj>::PutXMP(const TXMPMeta<tStringObj>& xmpObj) {
  constexpr const char* kOperation = "TXMPFiles::PutXMP";
  if (!mOpen) throw Xmp::XmpError(Xmp::kXmpErr_BadParam, std::string(kOperation) + ": no file is open");
  // A refusal throws even when the toolkit reports no error; CanPutXMP lets a caller ask
  // beforehand.
  Require(xmp_files_put_xmp(mFile, xmpObj.GetInternalRef()), kOperation);
}

// The header declares this instantiation extern, so it has to be made here, where the member
// bodies are; another string type would need its own line.
template class TXMPFiles<std::string>;
