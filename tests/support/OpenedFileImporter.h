#pragma once
// File importers opened as a host opens them: created for the module, then opened on the path. The
// module is loaded as the plug-in loader loads it, so that it lists the formats the open checks the
// path against.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "calder/StillSequence.h"
#include "hosting/LocalImporterModule.h"
#include "importers/FileImporter.h"
#include "importers/Importer.h"
#include "kiln/RegistryKey.h"
#include "support/TestImporterControls.h"
#include "trellis/Plugin.h"

namespace wftest {

// One format of the given type over every extension the file importer tests open.
inline ksIndFormatRecord TestMediaFormat(Kiln::SInt32 fileType) {
  ksIndFormatRecord format{};
  format.mFileType = fileType;
  std::snprintf(format.mFormatName, sizeof format.mFormatName, "Test media");
  static constexpr char kExtensions[] = "tmv\0tga\0tst\0png\0wav\0";
  std::memcpy(format.mExtensions, kExtensions, sizeof kExtensions);
  return format;
}

// A module over the loaded plug-in that lists TestMediaFormat, with a registry of its own at the path;
// the plug-in reports the capabilities given, when given, at the module's start.
// The test importer does not start as cacheable, so the module has no serialization count and every
// open reads the file through the plug-in rather than a saved importer state.
inline Kiln::InterfaceRef<Ost::IImporterModulePrivate> LoadModuleListingTestMedia(
    const Kiln::InterfaceRef<Ost::IPlugin>& plugin, TestImporterSymbols& control, const std::string& registryPath,
    Kiln::SInt32 fileType, const ksImportInfoRecord* capabilities = nullptr) {
  if (capabilities) control.SetCapabilities(capabilities);
  const ksIndFormatRecord format = TestMediaFormat(fileType);
  control.SetFormats(&format, 1);
  Kiln::InterfaceRef<Ost::LocalImporterModule> module = Ost::Importer::CreateLocalImporterModule();
  module->SetPlugin(plugin);
  Kiln::RegistryKey key = Kiln::RegistryKey::Open(u"Test/FileImporter", registryPath);
  bool cacheable = false;
  EXPECT_EQ(module->Load(key, cacheable), 0);
  EXPECT_EQ(module->GetSerializationCount(), 0u) << "a saved state would stand in for the plug-in's reads";
  Kiln::InterfaceRef<Ost::IImporterModulePrivate> result(module);
  result->GetSupportsVersion7();
  return result;
}

// A new file importer of the module opened on the path; the open's result.
inline Kiln::SInt32 OpenFileImporter(const Kiln::InterfaceRef<Ost::IImporterModulePrivate>& module,
                                     Kiln::SInt32 fileType, const UTF16String& path,
                                     const zepmediatypes::FrameRate& frameRate, const Ost::FrameRect& frameRect,
                                     boost::shared_ptr<CL::StillSequence> stills,
                                     Kiln::InterfaceRef<Ost::FileImporter>& outImporter) {
  outImporter = Ost::FileImporter::Create(module, fileType, frameRate, zepmediatypes::kFrameRate_Audio48000, frameRect,
                                          zepmediatypes::kPixelAspectRatio_Square, std::move(stills), false);
  if (!outImporter) return zepcore::kResult_Failure;
  bool poolFlag = false;
  CL::BinaryData prefs;
  Ost::MetadataMap metadata;
  return outImporter->Open(path, poolFlag, prefs, metadata, false);
}

}  // namespace wftest
