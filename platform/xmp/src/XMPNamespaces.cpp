#include "xmp/XMPNamespaces.h"

#include <exempi/xmp.h>

#include <atomic>
#include <string>

#include "XmpLibrary.h"

namespace Xmp {
namespace {

constexpr const char* kPrefixes[] = {"xmp", "xmpMM", "xmpDM", "dc", "stDim", "stEvt", "bext", "creatorAtom"};
constexpr size_t kSchemaCount = sizeof kPrefixes / sizeof kPrefixes[0];

struct SchemaTable {
  std::string mURIs[kSchemaCount];
  std::atomic<bool> mResolved{false};
};

SchemaTable& Table() {
  static SchemaTable* sTable = new SchemaTable;
  return *sTable;
}

}  // namespace

namespace detail {
// Runs under the library's start lock, with exempi just started. The registry's answers do not change
// later, so the first resolution stays.
void ResolveSchemas() {
  SchemaTable& table = Table();
  if (table.mResolved.load(std::memory_order_acquire)) return;
  XmpString uri;
  for (size_t i = 0; i < kSchemaCount; ++i)
    if (xmp_prefix_namespace_uri(kPrefixes[i], uri.Get())) table.mURIs[i] = uri.Text();
  table.mResolved.store(true, std::memory_order_release);
}
}  // namespace detail

const char* SchemaURI(Schema schema) {
  SchemaTable& table = Table();
  if (!table.mResolved.load(std::memory_order_acquire)) return "";
  return table.mURIs[static_cast<size_t>(schema)].c_str();
}

const char* SchemaPrefix(Schema schema) { return kPrefixes[static_cast<size_t>(schema)]; }

}  // namespace Xmp
