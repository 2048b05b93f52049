#pragma once
// The back end's project model as the library walks it: clips and what they hold, the tracks and
// items of sequences, the items and bins of a project, selections of either, and progress.
#include <vector>

#include "harrow/ISequence.h"
#include "harrow/Media.h"
#include "kiln/KilnUnknown.h"
#include "zepmediatypes/TickTime.h"

namespace HW {

// What a clip holds; answers IMediaContent (kind 1) or ISequenceContent (kind 2).
class IClipContent : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{3D8E21A4-6B07-4C95-8F12-E4A7C09B3D56}")
  static constexpr Kiln::UInt32 kKind_Media = 1;
  static constexpr Kiln::UInt32 kKind_Sequence = 2;

  virtual Kiln::UInt32 GetKind() = 0;
};

class IMediaContent : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{26C283B3-478F-40F8-8526-72D8154B77E9}")
  // Empty when the medium is offline.
  virtual Kiln::InterfaceRef<Deprecated::IMedia> GetMedia() = 0;
};

class ISequenceContent : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{9B41F6C2-0E3A-4D78-A5C9-17D2E8F04B63}")
  virtual Kiln::InterfaceRef<ISequence> GetSequence() = 0;
};

class IClip : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{C52E7A19-4F86-4B03-9D7E-A1B6F3082C45}")
  virtual Kiln::InterfaceRef<IClipContent> GetContent() = 0;
  // How long the clip runs when placed in a sequence.
  virtual zepmediatypes::TickTime GetDuration() = 0;
};

class IChildClip : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{7E19C4B8-2A53-4F60-B8D1-5C03E7A94F21}")
  virtual Kiln::InterfaceRef<IClip> GetClip() = 0;
};

// --- sequences ---

// A placed item on a track; kind 1 items answer IClipTrackItem.
class ITrackItem : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{4A6D90E3-C7B2-4E15-9F48-D2B15A07C3E8}")
  static constexpr Kiln::UInt32 kKind_Clip = 1;
  static constexpr Kiln::UInt32 kKind_Transition = 2;

  virtual Kiln::UInt32 GetKind() = 0;
  // Where it starts in the sequence.
  virtual zepmediatypes::TickTime GetStart() = 0;
};

// The object a clip track item places, which holds the clip.
class IClipItem : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{B0E37F52-81C4-4A96-A2D3-6F94C1E8075B}")
  virtual Kiln::InterfaceRef<IClip> GetClip() = 0;
};

class IClipTrackItem : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{E8035A1F-A95C-40F6-AD36-065DDF89F4D2}")
  virtual Kiln::InterfaceRef<IClipItem> GetClipItem() = 0;
};

class ITrack : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{61F2B8C7-3D49-4E0A-B6F5-98A3D2C14E70}")
  // The items in order of their start; inFlags 1: every kind.
  virtual std::vector<Kiln::InterfaceRef<ITrackItem>> GetItems(Kiln::UInt32 inFlags) = 0;
};

class ITrackGroup : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{D3A71E08-5C96-4B2F-8E40-B7C6F1D9A325}")
  virtual std::vector<Kiln::InterfaceRef<ITrack>> GetTracks() = 0;
};

class ITrackItemList : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{CF108118-6505-4FD8-A947-F3AB27BA8658}")
  virtual std::vector<Kiln::InterfaceRef<ITrackItem>> GetTrackItems() = 0;
};

// Answers ITrackItemList.
class ITrackItemSelection : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{25B9C0D4-E7A1-4F38-9C62-0A4E8B3F71D9}")
};

// --- projects ---

// A clip (kind 1, answers IClipProjectItem) or a bin (kind 2, answers IProjectItemList).
class IProjectItem : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{8F3C52B1-A06D-4E97-B1F4-C3E9D0725A68}")
  static constexpr Kiln::UInt32 kKind_Clip = 1;
  static constexpr Kiln::UInt32 kKind_Bin = 2;

  virtual Kiln::UInt32 GetKind() = 0;
};

class IProjectItemList : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{8E0DE2F1-A2F2-4F6B-9C4B-81F4AFB10CA0}")
  virtual std::vector<Kiln::InterfaceRef<IProjectItem>> GetProjectItems() = 0;
};

class IClipProjectItem : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{5F3E2582-307A-4AF4-ADCF-DEE65B0DF1E4}")
  virtual Kiln::InterfaceRef<IMasterClip> GetMasterClip() = 0;
};

// Answers IProjectItemList.
class IProjectItemSelection : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{A7D04E69-3B1C-4F52-8D97-E6C5B2A01F38}")
};

// Reports how far long work got; levels nest.
class IProgress : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{0C6B9E24-D815-4A73-B0E2-4F97A3C58D16}")
  virtual void BeginLevel(Kiln::UInt32 inKind, Kiln::UInt32 inCount) = 0;
  // True when the user cancelled.
  virtual bool Advance(Kiln::UInt32 inSteps) = 0;
  virtual void EndLevel() = 0;
};

// --- small real objects of the model ---

// A clip over a medium, running for inDuration (zero: its audio stream's length).
Kiln::InterfaceRef<IClip> CreateMediaClip(const Kiln::InterfaceRef<Deprecated::IMedia>& inMedia,
                                          zepmediatypes::TickTime inDuration = {});
// A clip over a sequence, running as long as the sequence.
Kiln::InterfaceRef<IClip> CreateSequenceClip(const Kiln::InterfaceRef<ISequence>& inSequence);
Kiln::InterfaceRef<IChildClip> CreateChildClip(const Kiln::InterfaceRef<IClip>& inClip);
// A master clip whose clip of every type is inClip.
Kiln::InterfaceRef<IMasterClip> CreateMasterClipOfClip(const Kiln::InterfaceRef<IClip>& inClip);
Kiln::InterfaceRef<IProjectItem> CreateClipProjectItem(const Kiln::InterfaceRef<IMasterClip>& inMasterClip);
Kiln::InterfaceRef<IProjectItem> CreateBin(std::vector<Kiln::InterfaceRef<IProjectItem>> inItems);
Kiln::InterfaceRef<IProjectItemSelection> CreateProjectItemSelection(std::vector<Kiln::InterfaceRef<IProjectItem>> inItems);
Kiln::InterfaceRef<ITrackItemSelection> CreateTrackItemSelection(std::vector<Kiln::InterfaceRef<ITrackItem>> inItems);

}  // namespace HW
