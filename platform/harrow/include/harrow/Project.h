#pragma once
// The back end's project as the importers see it: the settings new media are read with.
#include <vector>

#include "harrow/ProjectModel.h"
#include "harrow/VideoSource.h"
#include "kiln/KilnUnknown.h"
#include "zepmediatypes/FrameRate.h"
#include "zepmediatypes/PixelRatio.h"
#include "zepmediatypes/TimeDisplay.h"

namespace HW {

class IProjectSettings : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{6C1E0F9A-3B52-4D7E-9A41-0E8C2B7D5F13}")

  virtual zepmediatypes::TimeDisplay GetTimeDisplay() = 0;
  virtual zepmediatypes::FrameRate GetVideoFrameRate() = 0;
  virtual FrameRect GetVideoFrameRect() = 0;
  virtual zepmediatypes::PixelAspectRatio GetVideoPixelAspectRatio() = 0;
  virtual zepmediatypes::FrameRate GetAudioSampleRate() = 0;
};

class IProject : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{0B7D4A2E-91C3-4F58-8E6B-2D5A7C9E1F40}")

  // Empty when the project has none.
  virtual Kiln::InterfaceRef<IProjectSettings> GetProjectSettings() = 0;
  // The root of its items, which answers HW::IProjectItemList; empty when it has none.
  virtual Kiln::InterfaceRef<Kiln::KilnUnknown> GetRootItem() = 0;
};

// Plain settings and a project that holds them, as a host without a project model of its own uses.
struct ProjectSettingsValues {
  zepmediatypes::TimeDisplay mTimeDisplay = zepmediatypes::kTimeDisplay_25Timecode;
  zepmediatypes::FrameRate mVideoFrameRate = zepmediatypes::kFrameRate_VideoPAL;
  FrameRect mVideoFrameRect{0, 0, 1920, 1080};
  zepmediatypes::PixelAspectRatio mVideoPixelAspectRatio = zepmediatypes::kPixelAspectRatio_Square;
  zepmediatypes::FrameRate mAudioSampleRate = zepmediatypes::kFrameRate_Audio48000;
};

// A project with these settings; without settings (inHasSettings false) its GetProjectSettings is empty.
Kiln::InterfaceRef<IProject> CreateProject(const ProjectSettingsValues& inSettings, bool inHasSettings = true);
// A project of default settings whose root holds the items.
Kiln::InterfaceRef<IProject> CreateProjectOfItems(std::vector<Kiln::InterfaceRef<IProjectItem>> inRootItems);

}  // namespace HW
