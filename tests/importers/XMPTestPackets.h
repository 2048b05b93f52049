/*
 * Answers the library's metadata reads from a table and builds the packets to put into it. A
 * FakeMetadataReader installs its static Read when it is made and removes it when it goes; in
 * between, Read looks up the path a test has registered and counts the call. Since Read is static,
 * the answers, count and last flag are static too and belong to all instances, so one should live
 * at a time. The packet builders use the XMP toolkit, which must be initialized before they are
 * called.
 */
#pragma once
// XMP packets built for the file importer's tests, and a metadata reader put in place of the
// library's that answers them by path and counts its calls.
#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "calder/BinaryData.h"
#include "wrenfold/Wrenfold.h"
#include "xmp/TXMPDocOps.h"
#include "xmp/TXMPMeta.h"
#include "xmp/XMPNamespaces.h"

namespace wftest {

struct ReaderAnswer {
  int32_t mResult = 0;
  std::string mPacket;
  bool mCanWrite = false;
  bool mOutdated = false;
};

// Paths without an answer read as a failure (0xA00F0001).
class FakeMetadataReader {
 public:
  FakeMetadataReader() {
    // Cleared before the function is installed, so no read can meet an earlier test's answers.
    Clear();
    Wrenfold::SetReadMetadataFromPathFunction(&Read);
  }
  ~FakeMetadataReader() {
    Wrenfold::SetReadMetadataFromPathFunction(nullptr);
    Clear();
  }
  // A copy's destructor would remove the read function while the first instance still needs it.
  FakeMetadataReader(const FakeMetadataReader&) = delete;
  FakeMetadataReader& operator=(const FakeMetadataReader&) = delete;

  void Answer(const UTF16String& inPath, const ReaderAnswer& inAnswer) {
    std::lock_guard<std::mutex> lock(Mutex());
    Answers()[inPath] = inAnswer;
  }
  int Calls() const { return CallCount().load(); }
  bool LastFlag() const { return LastFlagValue().load(); }

 private:
  static int32_t Read(const UTF16String& inPath, bool inFlag, CL::BinaryData& outPacket, bool& outCanWrite,
                      bool& outOutdated) {
    // Counted before the lookup, so reads of unregistered paths count as well. Tests of the cache
    // rely on seeing each call.
    ++CallCount();
    LastFlagValue() = inFlag;
    std::lock_guard<std::mutex> lock(Mutex());
    const auto found = Answers().find(inPath);
    if (found == Answers().end()) return static_cast<int32_t>(0xA00F0001u);
    const std::string& packet = found->second.mPacket;
    // The outputs are filled even when mResult is a failure, which lets a test show that the
    // caller ignores them.
    outPacket = packet.empty() ? CL::BinaryData() : CL::BinaryData(packet.data(), packet.size());
    outCanWrite = found->second.mCanWrite;
    outOutdated = found->second.mOutdated;
    return found->second.mResult;
  }
  // The last flag is not reset, so LastFlag has a meaning only after a read.
  static void Clear() {
    std::lock_guard<std::mutex> lock(Mutex());
    Answers().clear();
    CallCount() = 0;
  }
  static std::mutex& Mutex() {
    static std::mutex sMutex;
    return sMutex;
  }
  static std::map<UTF16String, ReaderAnswer>& Answers() {
    static std::map<UTF16String, ReaderAnswer> sAnswers;
    return sAnswers;
  }
  static std::atomic<int>& CallCount() {
    static std::atomic<int> sCalls{0};
    return sCalls;
  }
  static std::atomic<bool>& LastFlagValue() {
    static std::atomic<bool> sFlag{false};
    return sFlag;
  }
};

inline std::string Serialize(const TXMPMeta<std::string>& inMeta) {
  std::string packet;
  inMeta.SerializeToBuffer(&packet);
  return packet;
}

// A document ID, and with inContentChangeID a saved change of "/content" whose instance ID that is.
inline std::string IdentifiedPacket(const std::string& inDocumentID, const std::string& inContentChangeID = {}) {
  TXMPMeta<std::string> meta;
  const char* mm = Xmp::SchemaURI(Xmp::Schema::kXMPMM);
  meta.SetProperty(mm, "DocumentID", inDocumentID.c_str());
  if (!inContentChangeID.empty()) {
    // The options make the array an ordered one when the first item is appended. XMP counts array
    // items from 1, hence History[1] for the item just added.
    meta.AppendArrayItem(mm, "History", kXMP_PropValueIsArray | kXMP_PropArrayIsOrdered, nullptr, kXMP_PropValueIsStruct);
    const char* event = Xmp::SchemaURI(Xmp::Schema::kResourceEvent);
    meta.SetStructField(mm, "History[1]", event, "action", "saved");
    meta.SetStructField(mm, "History[1]", event, "instanceID", inContentChangeID.c_str());
    meta.SetStructField(mm, "History[1]", event, "changed", "/content");
  }
  return Serialize(meta);
}

}  // namespace wftest
