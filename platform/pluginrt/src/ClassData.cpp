// Class data: one pointer per plug-in class ID, shared by every instance of that plug-in.
#include <wrenfold/plugin/WrenfoldImporter.h>

#include <mutex>
#include <new>
#include <unordered_map>

#include "RuntimeLock.h"

namespace {

using pluginrt::ScopedLock;

class ClassDataTable {
 public:
  int32_t Set(uint32_t classID, void* data) {
    ScopedLock lock(mMutex, "ClassData::SetClassData");
    try {
      mData[classID] = data;
    } catch (const std::bad_alloc&) {
      return kImpErr_OutOfMemory;
    }
    return kImpErr_None;
  }

  void* Get(uint32_t classID) {
    ScopedLock lock(mMutex, "ClassData::GetClassData");
    auto it = mData.find(classID);
    return it == mData.end() ? nullptr : it->second;
  }

 private:
  std::mutex mMutex;
  std::unordered_map<uint32_t, void*> mData;
};

// Never destroyed: plug-ins may still read class data while the process shuts down.
ClassDataTable& Table() {
  static ClassDataTable* sTable = new ClassDataTable;
  return *sTable;
}

}  // namespace

int32_t SetClassData(uint32_t inClassID, void* inData) { return Table().Set(inClassID, inData); }

void* GetClassData(uint32_t inClassID) { return Table().Get(inClassID); }
