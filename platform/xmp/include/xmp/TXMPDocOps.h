#pragma once
// Document operations on an XMP object, which exempi does not have: document and instance
// identifiers, the parts of the document that changed, and the history event written when the
// document is prepared for saving.
//
// Part change identifiers: each save that noted changes appends an xmpMM:History event (action
// "saved", a new instance ID, the time, the application name, and the changed parts joined by ";").
// The change ID of a part is the instance ID of the newest event whose parts include the part, one
// of its parents or one of its children ("/" is every part); "" when none does.
//
// Dirty: a change was noted since the last save, or the file date given at open is later than the
// XMP's xmp:MetadataDate (or the XMP has none): the file was changed by a program that kept its XMP
// as it was.
#include <set>
#include <string>

#include "xmp/TXMPMeta.h"

template <class tStringObj>
class TXMPDocOps {
 public:
  // Stores a copy of the UTF-8 name; null clears it.
  static void SetAppName(const char* appName);
  static tStringObj GetAppName();

  TXMPDocOps() = default;

  // Works on *xmpObj from now on (it must outlive the use). fileModDate may be null.
  void OpenXMP(TXMPMeta<tStringObj>* xmpObj, const char* mimeType, const char* filePath = nullptr,
               const XMP_DateTime* fileModDate = nullptr);

  bool IsDirty() const;
  // False (and an empty *id) when no saved change names the part.
  bool GetPartChangeID(const char* partName, tStringObj* id) const;
  void NoteChange(const char* partName);
  // Gives the document an xmpMM:DocumentID (and xmpMM:OriginalDocumentID) and an xmpMM:InstanceID
  // where they are missing.
  void EnsureIDsExist();
  // When dirty: a new instance ID, a history event for the noted parts, xmp:MetadataDate (and with a
  // content change xmp:ModifyDate) set to now, dc:format set to a non-empty MIME type; afterwards the
  // document is clean.
  void PrepareForSave(const char* mimeType);

 private:
  TXMPMeta<tStringObj>& Meta() const;

  TXMPMeta<tStringObj>* mXmp = nullptr;
  std::string mMimeType;
  std::string mFilePath;
  bool mHasFileDate = false;
  XMP_DateTime mFileDate;
  std::set<std::string> mChangedParts;
};

extern template class TXMPDocOps<std::string>;
