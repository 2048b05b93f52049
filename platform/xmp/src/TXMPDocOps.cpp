/*
 * Records which parts of a document changed and, at save time, turns that record into XMP
 * identifiers and a history event. OpenXMP has to come first, because the other instance methods
 * reach the XMP object through Meta(), which throws while none is set. NoteChange collects part
 * paths, IsDirty judges them together with the file date, and PrepareForSave writes them as one
 * event that GetPartChangeID can later search. The application name is separate: one per process,
 * behind a mutex.
 */
#include "xmp/TXMPDocOps.h"

#include <mutex>

#include "xmp/XMPNamespaces.h"
#include "zepcore/Guid.h"
#include "zepcore/ScopedLock.h"

namespace {
struct AppNameStore {
  std::mutex mMutex;
  std::string mName;
};

AppNameStore& Store() {
  static AppNameStore* sStore = new AppNameStore;
  return *sStore;
}

constexpr const char* kHistory = "History";

// The kind becomes part of the text: NewID("iid") gives "xmp.iid:" followed by the GUID with A-Z
// lowered.
std::string NewID(const char* kind) {
  std::string guid = zepcore::utility::Guid::CreateUnique().AsString(false);
  for (char& c : guid) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return std::string("xmp.") + kind + ":" + guid;
}

// True when a change of `changed` touches `part`: the same part, a parent of it, or a child of it.
bool PartsOverlap(const std::string& changed, const std::string& part) {
  // A changed root is tested by itself: isPrefixPath("/", "/content") would look for a '/' at
  // index 1 and find 'c'.
  if (changed == "/" || changed == part) return true;
  auto isPrefixPath = [](const std::string& parent, const std::string& child) {
    // The '/' after the prefix keeps siblings apart: for the parent "/content", index 8 of
    // "/content/video" is '/', while index 8 of "/contents" is 's'.
    return child.size() > parent.size() && child.compare(0, parent.size(), parent) == 0 && child[parent.size()] == '/';
  };
  return isPrefixPath(changed, part) || isPrefixPath(part, changed);
}

}  // namespace

template <class tStringObj>
void TXMPDocOps<tStringObj>::SetAppName(const char* appName) {
  AppNameStore& store = Store();
  zepcore::ScopedLock lock(store.mMutex, "TXMPDocOps::SetAppName");
  store.mName = appName != nullptr ? appName : "";
}

template <class tStringObj>
tStringObj TXMPDocOps<tStringObj>::GetAppName() {
  AppNameStore& store = Store();
  zepcore::ScopedLock lock(store.mMutex, "TXMPDocOps::GetAppName");
  return tStringObj(store.mName);
}

template <class tStringObj>
TXMPMeta<tStringObj>& TXMPDocOps<tStringObj>::Meta() const {
  if (mXmp == nullptr) throw Xmp::XmpError(Xmp::kXmpErr_BadParam, "TXMPDocOps: no XMP object is open");
  return *mXmp;
}

template <class tStringObj>
void TXMPDocOps<tStringObj>::OpenXMP(TXMPMeta<tStringObj>* xmpObj, const char* mimeType, const char* filePath,
                                     const XMP_DateTime* fileModDate) {
  if (xmpObj == nullptr) throw Xmp::XmpError(Xmp::kXmpErr_BadParam, "TXMPDocOps::OpenXMP: null XMP object");
  mXmp = xmpObj;
  mMimeType = mimeType != nullptr ? mimeType : "";
  mFilePath = filePath != nullptr ? filePath : "";
  mHasFileDate = fileModDate != nullptr;
  mFileDate = fileModDate != nullptr ? *fileModDate : XMP_DateTime{};
  mChangedParts.clear();
}

template <class tStringObj>
bool TXMPDocOps<tStringObj>::IsDirty() const {
  const TXMPMeta<tStringObj>& meta = Meta();
  if (!mChangedParts.empty()) return true;
  if (!mHasFileDate) return false;
  XMP_DateTime metadataDate;
  try {
    if (!meta.GetProperty_Date(Xmp::SchemaURI(Xmp::Schema::kXMP), "MetadataDate", &metadataDate)) return true;
  } catch (const Xmp::XmpError&) {
    return true;  // a date we cannot read says nothing about the file
  }
  // Only a strictly later file date counts: a file stamped 12:00:05 against a MetadataDate of
  // 12:00:00 in the same zone gives +1 and is dirty, while equal stamps give 0 and are clean.
  return Xmp::CompareDateTime(mFileDate, metadataDate) > 0;
}

template <class tStringObj>
bool TXMPDocOps<tStringObj>::GetPartChangeID(const char* partName, tStringObj* id) const {
  const TXMPMeta<tStringObj>& meta = Meta();
  if (id != nullptr) id->clear();
  if (partName == nullptr) throw Xmp::XmpError(Xmp::kXmpErr_BadParam, "TXMPDocOps::GetPartChangeID: null part");
  const char* mm = Xmp::SchemaURI(Xmp::Schema::kXMPMM);
  const char* evt = Xmp::SchemaURI(Xmp::Schema::kResourceEvent);
  const std::string part(partName);
  // PrepareForSave appends, so the last item is the newest event and the first match from the end
  // is the answer.
  for (int32_t item = meta.CountArrayItems(mm, kHistory); item >= 1; --item) {
    const std::string event = std::string(kHistory) + "[" + std::to_string(item) + "]";
    tStringObj instanceID;
    if (!meta.GetStructField(mm, event.c_str(), evt, "instanceID", &instanceID) || instanceID.empty()) continue;
    tStringObj changed;
    bool touches = !meta.GetStructField(mm, event.c_str(), evt, "changed", &changed);  // no list: everything
    // For "/content;/metadata" the pieces are [0,8) and [9,18); start then becomes 19 and ends the
    // loop. An empty list still gets one pass, whose empty piece counts as the parent of a path
    // from '/'.
    for (size_t start = 0; !touches && start <= changed.size();) {
      size_t end = changed.find(';', start);
      if (end == std::string::npos) end = changed.size();
      touches = PartsOverlap(changed.substr(start, end - start), part);
      start = end + 1;
    }
    if (!touches) continue;
    if (id != nullptr) *id = instanceID;
    return true;
  }
  return false;
}

template <class tStringObj>
void TXMPDocOps<tStringObj>::NoteChange(const char* partName) {
  Meta();
  if (partName == nullptr || *partName != '/')
    throw Xmp::XmpError(Xmp::kXmpErr_BadParam, "TXMPDocOps::NoteChange: a part is a path from '/'");
  mChangedParts.insert(partName);
}

template <class tStringObj>
void TXMPDocOps<tStringObj>::EnsureIDsExist() {
  TXMPMeta<tStringObj>& meta = Meta();
  const char* mm = Xmp::SchemaURI(Xmp::Schema::kXMPMM);
  tStringObj documentID;
  if (!meta.GetProperty(mm, "DocumentID", &documentID) || documentID.empty()) {
    documentID = NewID("did");
    meta.SetProperty(mm, "DocumentID", documentID.c_str());
  }
  if (!meta.DoesPropertyExist(mm, "OriginalDocumentID")) meta.SetProperty(mm, "OriginalDocumentID", documentID.c_str());
  tStringObj instanceID;
  if (!meta.GetProperty(mm, "InstanceID", &instanceID) || instanceID.empty())
    meta.SetProperty(mm, "InstanceID", NewID("iid").c_str());
}

template <class tStringObj>
void TXMPDocOps<tStringObj>::PrepareForSave(const char* mimeType) {
  TXMPMeta<tStringObj>& meta = Meta();
  // Stored before the dirty test, so the type is kept for a later save even when this call returns
  // early.
  if (mimeType != nullptr && *mimeType != 0) mMimeType = mimeType;
  if (!IsDirty()) return;
  const char* mm = Xmp::SchemaURI(Xmp::Schema::kXMPMM);
  const char* evt = Xmp::SchemaURI(Xmp::Schema::kResourceEvent);
  const char* xmp = Xmp::SchemaURI(Xmp::Schema::kXMP);
  // The same ID goes into InstanceID and the event, so a part's change ID equals the InstanceID
  // the document was given by that save.
  const std::string instanceID = NewID("iid");
  const XMP_DateTime now = Xmp::CurrentDateTime();
  std::string changed;
  bool contentChanged = mChangedParts.empty();  // dirty from the file date: the file itself changed
  for (const std::string& part : mChangedParts) {
    if (!changed.empty()) changed += ";";
    changed += part;
    contentChanged = contentChanged || PartsOverlap(part, "/content");
  }
  if (changed.empty()) changed = "/";

  meta.SetProperty(mm, "InstanceID", instanceID.c_str());
  meta.AppendArrayItem(mm, kHistory, kXMP_PropValueIsArray | kXMP_PropArrayIsOrdered, nullptr, kXMP_PropValueIsStruct);
  // Items count from 1, so the count taken after the append is the index of the new event: with
  // three older events it is History[4].
  const std::string event = std::string(kHistory) + "[" + std::to_string(meta.CountArrayItems(mm, kHistory)) + "]";
  meta.SetStructField(mm, event.c_str(), evt, "action", "saved");
  meta.SetStructField(mm, event.c_str(), evt, "instanceID", instanceID.c_str());
  meta.SetStructField(mm, event.c_str(), evt, "when", Xmp::ConvertFromDate(now).c_str());
  const tStringObj agent = GetAppName();
  if (!agent.empty()) meta.SetStructField(mm, event.c_str(), evt, "softwareAgent", agent.c_str());
  meta.SetStructField(mm, event.c_str(), evt, "changed", changed.c_str());
  meta.SetProperty_Date(xmp, "MetadataDate", now);
  if (contentChanged) meta.SetProperty_Date(xmp, "ModifyDate", now);
  if (!mMimeType.empty()) meta.SetProperty(Xmp::SchemaURI(Xmp::Schema::kDublinCore), "format", mMimeType.c_str());
  // Cleared last: if a step above throws, the noted parts are still there and the document stays
  // dirty.
  mChangedParts.clear();
  // The date described the file before this save; if it were kept, a value ahead of the clock
  // would leave the document dirty.
  mHasFileDate = false;
}

template class TXMPDocOps<std::string>;
