#include "hosting/InterpretationRules.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>

#include "importers/FileObject.h"
#include "kiln/DirectoryRegistry.h"
#include "kiln/PathUtils.h"

namespace Ost {
namespace {

constexpr char16_t kRulesFileName[] = u"Interpretation Rules.txt";
// The first needs some text between the height and '='; the second reads lines without it.
constexpr const char* kFirstFormat = "%ld, %ld%*[^=]= %lf/%lf/\"%[^\"]\"";
constexpr const char* kSecondFormat = "%ld, %ld = %lf/%lf/\"%[^\"]\"";
constexpr size_t kMinimumLineLength = 7;
// A rules file holds a few dozen lines. Of a larger one only this much is read, and only its whole
// lines: a rule cut in two could still scan, as a wrong ratio ("10/11" read as "10/1").
constexpr Kiln::UInt64 kMaxRulesBytes = 1024 * 1024;

bool FitsUInt32(long value) { return value >= 0 && static_cast<unsigned long>(value) <= UINT32_MAX; }

}  // namespace

InterpretationRules::InterpretationRules() {
  mRules.clear();
  LoadRules();
}

InterpretationRules::~InterpretationRules() = default;

bool InterpretationRules::LookupAspect(int width, int height, unsigned& outNumerator,
                                       unsigned& outDenominator) const {
  for (const Rule& rule : mRules) {
    if (static_cast<int64_t>(rule.mWidth) == width && static_cast<int64_t>(rule.mHeight) == height) {
      outNumerator = rule.mNumerator;
      outDenominator = rule.mDenominator;
      return true;
    }
  }
  return false;
}

void InterpretationRules::LoadRules() {
  const UTF16String folder = Kiln::DirectoryRegistry::FindDirectory(Kiln::DirectoryRegistry::kLocalizedPlugins);
  // Without a folder the name alone would be looked up in the working folder.
  if (folder.empty()) return;
  const UTF16String path = Kiln::PathUtils::AddTrailingSlash(folder) + kRulesFileName;

  Kiln::InterfaceRef<HW::IFile> file = FileObject::Create(path);
  if (Kiln::ResultFailed(file->Open(Kiln::File::kAccess_Read))) return;
  Kiln::UInt64 size = 0;
  if (Kiln::ResultFailed(file->GetSizeOnDisk(size)) || size == 0) {
    file->Close();
    return;
  }
  const bool cut = size > kMaxRulesBytes;
  const size_t wanted = static_cast<size_t>(cut ? kMaxRulesBytes : size);
  std::string text(wanted + 1, '\0');  // std::string keeps one more zero byte after these
  size_t read = 0;
  const Kiln::SInt32 result = static_cast<FileObject*>(file.Get())->GetFile().Read(text.data(), wanted, read);
  file->Close();
  if (Kiln::ResultFailed(result) || read != wanted) return;
  if (cut) {
    const size_t lastLineEnd = text.find_last_of("\r\n", wanted - 1);
    if (lastLineEnd == std::string::npos) return;
    text.resize(lastLineEnd + 1);
  }
  ParseRules(text.c_str());
}

void InterpretationRules::ParseRules(const char* text) {
  if (!text) return;
  const char* p = text;
  while (*p) {
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (!*p) break;
    // A line ends at either line-end character, so files with mixed line ends lose no lines.
    const char* end = p;
    while (*end && *end != '\r' && *end != '\n') ++end;
    const size_t length = static_cast<size_t>(end - p);
    if (*p != '#' && length >= kMinimumLineLength) {
      // Each line is scanned as its own terminated copy: no conversion may run into the next line.
      const std::string line(p, length);
      std::string name(length + 1, '\0');
      long width = 0;
      long height = 0;
      double numerator = 0;
      double denominator = 0;
      int fields = std::sscanf(line.c_str(), kFirstFormat, &width, &height, &numerator, &denominator, name.data());
      if (fields == 2)
        fields = std::sscanf(line.c_str(), kSecondFormat, &width, &height, &numerator, &denominator, name.data());
      if (fields >= 4 && numerator > 0 && !(denominator < 0) && FitsUInt32(width) && FitsUInt32(height) &&
          NormalizeAspectRatio(numerator, denominator)) {
        mRules.push_back(Rule{static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                              static_cast<uint32_t>(numerator), static_cast<uint32_t>(denominator)});
      }
    }
    p = end;
  }
}

bool InterpretationRules::NormalizeAspectRatio(double& ioNumerator, double& ioDenominator) {
  double numerator = ioNumerator;
  double denominator = ioDenominator;
  // "nan" and "inf" scan as numbers; no ratio can be made of them.
  if (!std::isfinite(numerator) || !std::isfinite(denominator)) return false;
  if (numerator == 0) return false;
  if (denominator == 0) denominator = 1;
  const double ratio = numerator / denominator;
  if (ratio > 10 || ratio < 0.1) return false;

  if (numerator == std::trunc(numerator) && denominator == std::trunc(denominator)) {
    if (numerator < 0 || denominator < 0 || numerator > UINT32_MAX || denominator > UINT32_MAX) return false;
    uint32_t n = static_cast<uint32_t>(numerator);
    uint32_t d = static_cast<uint32_t>(denominator);
    while (n >= 65536 || d >= 65536) {
      n /= 2;
      d /= 2;
    }
    numerator = n;
    denominator = d;
  } else if (ratio == 1) {
    numerator = 1;
    denominator = 1;
  } else if (ratio < 1) {
    numerator = std::trunc(ratio * 65535);
    denominator = std::trunc(numerator / ratio);
  } else {
    denominator = std::trunc(65535 / ratio);
    numerator = std::trunc(denominator * ratio);
  }
  ioNumerator = numerator;
  ioDenominator = denominator;
  return true;
}

}  // namespace Ost
