/*
 * Wrenfold media-importer module interface.
 *
 * Plain C, usable from C and C++. A media-importer module is a shared object that exports
 *
 *     int32_t xMediaImporterEntry(uint32_t selector, ksMediaImporterCallRecord* call, void* p1, void* p2);
 *
 * Everything the host does with a media file (probing and opening documents, clips, streams and
 * sources, reading frames and audio) is one call of that entry. Calls that carry a completion are
 * answered later through it, on any thread of the module, or before the call returns.
 *
 * Records are packed without padding and little-endian; pointers are 64-bit. The host zeroes every
 * record before it hands it over and owns it unless a selector says otherwise. Fields marked
 * "private" are the module's bytes: the host hands them back unchanged and never reads them.
 *
 * Texts travel as ksSDKString handles (UTF-8). Who frees a text is said at its field: "the host
 * frees it" means the module allocates it (SDK String Suite New) and lets it go; a text the host
 * allocates for a call is freed by the host after the call, so the module copies it during the call.
 *
 * Host suites are acquired through the basic-suite getter of the call record: the SDK String Suite
 * and, for modules that supply frames themselves, the KPix Suite. A module that links the plug-in
 * runtime may call the runtime's functions (declared in WrenfoldImporter.h) instead.
 */
#ifndef WRENFOLD_PLUGIN_WRENFOLDMEDIAIMPORTER_H
#define WRENFOLD_PLUGIN_WRENFOLDMEDIAIMPORTER_H

#include "wrenfold/plugin/WrenfoldImporter.h"

#define WF_MEDIA_IMPORTER_ENTRY_NAME "xMediaImporterEntry"

/* ------------------------------------------------------------------------------------------ */
/* Selectors                                                                                  */
/* ------------------------------------------------------------------------------------------ */

/* "C" marks a call whose record carries a completion. */
enum {
  kMISel_Startup = 0,            /* p1 = ksMediaImporterStartupRecord*, p2 = null */
  kMISel_Shutdown = 1,           /* no record; sent once, when the host lets the module go */
  kMISel_ProbeDocument = 2,      /* p1 = ksSDKString* path, p2 = ksMediaImporterProbeTexts* (out) */
  kMISel_OpenDocument = 3,       /* p1 = ksMediaImporterDocumentOpenRecord* (C), p2 = null */
  kMISel_CloseDocument = 5,      /* p1 = ksMediaImporterDocumentRecord*, p2 = null */
  kMISel_GetClipInfo = 6,        /* p1 = document record, p2 = ksMediaImporterClipInfoRecord* */
  kMISel_GetDocumentFiles = 7,   /* p1 = document record, p2 = ksMediaImporterFileEnumerator* */
  kMISel_OpenClip = 20,          /* p1 = ksMediaImporterClipOpenRequest* (C), p2 = null */
  kMISel_CloseClip = 22,         /* p1 = ksMediaImporterClipRecord*, p2 = null */
  kMISel_GetStreamInfo = 24,     /* p1 = clip record, p2 = ksMediaImporterStreamInfoRecord* */
  kMISel_GetClipFiles = 26,      /* p1 = clip record, p2 = ksMediaImporterFileEnumerator* */
  kMISel_RefreshClip = 27,       /* p1 = clip record, p2 = ksMediaImporterClipOpenRequest* (C) */
  kMISel_OpenStream = 40,        /* p1 = clip record, p2 = ksMediaImporterOpenRequest* (C) */
  kMISel_CloseStream = 42,       /* p1 = ksMediaImporterStreamRecord*, p2 = null */
  kMISel_GetSourceInfo = 43,     /* p1 = stream record, p2 = ksMediaImporterSourceInfoRecord* */
  kMISel_RefreshStream = 45,     /* p1 = stream record, p2 = ksMediaImporterOpenRequest* (C) */
  kMISel_OpenSource = 60,        /* p1 = ksMediaImporterSourceOpenRecord* (C), p2 = null */
  kMISel_CloseSource = 62,       /* p1 = ksMediaImporterSourceRecord*, p2 = null */
  kMISel_GetVideoRequestID = 80, /* p1 = source record, p2 = ksMediaImporterVideoRequestRecord* */
  kMISel_FetchVideoFrame = 81,   /* p1 = source record, p2 = video request (C) */
  kMISel_CancelVideoRequest = 82,/* p1 = source record, p2 = video request (its context set) */
  kMISel_GetAudioRequestID = 90, /* p1 = source record, p2 = ksMediaImporterAudioRequestRecord* */
  kMISel_ReadAudio = 91,         /* p1 = source record, p2 = audio request (C) */
  kMISel_CancelAudioRequest = 92 /* p1 = source record, p2 = audio request (its context set) */
};

/* The selector's name ("kMISel_OpenClip"), or null for a number without one; for logs. */
static inline const char* ksMISelectorName(uint32_t inSelector) {
  switch (inSelector) {
    case kMISel_Startup: return "kMISel_Startup";
    case kMISel_Shutdown: return "kMISel_Shutdown";
    case kMISel_ProbeDocument: return "kMISel_ProbeDocument";
    case kMISel_OpenDocument: return "kMISel_OpenDocument";
    case kMISel_CloseDocument: return "kMISel_CloseDocument";
    case kMISel_GetClipInfo: return "kMISel_GetClipInfo";
    case kMISel_GetDocumentFiles: return "kMISel_GetDocumentFiles";
    case kMISel_OpenClip: return "kMISel_OpenClip";
    case kMISel_CloseClip: return "kMISel_CloseClip";
    case kMISel_GetStreamInfo: return "kMISel_GetStreamInfo";
    case kMISel_GetClipFiles: return "kMISel_GetClipFiles";
    case kMISel_RefreshClip: return "kMISel_RefreshClip";
    case kMISel_OpenStream: return "kMISel_OpenStream";
    case kMISel_CloseStream: return "kMISel_CloseStream";
    case kMISel_GetSourceInfo: return "kMISel_GetSourceInfo";
    case kMISel_RefreshStream: return "kMISel_RefreshStream";
    case kMISel_OpenSource: return "kMISel_OpenSource";
    case kMISel_CloseSource: return "kMISel_CloseSource";
    case kMISel_GetVideoRequestID: return "kMISel_GetVideoRequestID";
    case kMISel_FetchVideoFrame: return "kMISel_FetchVideoFrame";
    case kMISel_CancelVideoRequest: return "kMISel_CancelVideoRequest";
    case kMISel_GetAudioRequestID: return "kMISel_GetAudioRequestID";
    case kMISel_ReadAudio: return "kMISel_ReadAudio";
    case kMISel_CancelAudioRequest: return "kMISel_CancelAudioRequest";
    default: return 0;
  }
}

/* Answers of the entry, and results a module hands to a completion. Any other value (a positive one
 * included) counts as kMIResult_Failed. */
enum {
  kMIResult_None = 0,
  kMIResult_Failed = -1,      /* also what the host answers for a call that crashed */
  kMIResult_OutOfMemory = -2,
  kMIResult_Error = -3,
  kMIResult_Unsupported = -4, /* not the module's file, or a request it does not serve */
  kMIResult_Cancelled = -5    /* a cancelled or unknown request */
};

/* Stream kinds of ksMediaImporterStreamInfoRecord; any other value is video. */
enum { kMIStreamKind_Audio = 1 };

/* ------------------------------------------------------------------------------------------ */
/* Host suites                                                                                */
/* ------------------------------------------------------------------------------------------ */

/* The basic-suite getter of the call record: sets *outSuite to the table of the suite, or to null with
 * an error (kKsSuiteErr_SuiteNotFound, kKsSuiteErr_VersionNotFound). */
typedef ksSuiteError (*ksMIGetBasicSuiteFunc)(const char* inName, int32_t inVersion, const void** outSuite);

/* Host functions never unwind into the module: a failure inside the host is answered with
 * kMIHostFailure by the functions that answer a number, and as null or nothing by the others. */
#define kMIHostFailure ((int32_t)0xA00F0001u)

#define kKsSDKStringSuiteName "SDK String Suite"
typedef struct ksSDKStringSuite1 {
  /* As KsSDKStringNew, KsSDKStringGetText and KsSDKStringDispose. */
  int32_t (*New)(const char* inText, uint32_t inLength, ksSDKString* outString);
  int32_t (*GetText)(const ksSDKString* inString, char* outText, uint32_t inCapacity);
  void (*Dispose)(const ksSDKString* inString);
} ksSDKStringSuite1;

#define kKsKPixSuiteName "KPix Suite"
typedef struct ksKPixSuite1 {
  /* As kpixNew. */
  int32_t (*New)(int32_t inWidth, int32_t inHeight, uint32_t inPixelFormat, KPix** outPix);
  void (*Dispose)(KPix* inPix);
  char* (*GetPixels)(KPix* inPix);
  int32_t (*GetRowbytes)(KPix* inPix);
} ksKPixSuite1;

/* ------------------------------------------------------------------------------------------ */
/* Records                                                                                    */
/* ------------------------------------------------------------------------------------------ */

#pragma pack(push, 1)

/* One per module, the same address on every call; never changed by the host. */
typedef struct ksMediaImporterCallRecord {
  uint32_t mVersion;                    /* 1 */
  uint64_t mReserved;                   /* 0; the host never reads it */
  ksMIGetBasicSuiteFunc mGetBasicSuite;
} ksMediaImporterCallRecord;

enum { kMediaImporterCallRecordVersion = 1 };

/* kMISel_Startup. An answer other than kMIResult_None leaves the module not started; the host tries
 * again on its next call. */
typedef struct ksMediaImporterStartupRecord {
  uint8_t mReserved[37];    /* the module's; not read */
  uint32_t mPriority;       /* out: modules of smaller values are tried first */
  /* out: "ext;desc;ext;desc...": extensions without a dot, each with its description; the host frees
   * it. Runs of ';' count as one; tokens end at the first empty one; an odd last token is dropped.
   * No token at all: the module takes "*" ("All Files"). */
  ksSDKString mModuleText;
} ksMediaImporterStartupRecord;

/* kMISel_ProbeDocument, p2: two texts the module may set for its open; the host frees them. */
typedef struct ksMediaImporterProbeTexts {
  ksSDKString mText1;
  ksSDKString mText2;
} ksMediaImporterProbeTexts;

/* What the module answers of an open document. */
typedef struct ksMediaImporterDocumentRecord {
  uint32_t mClipCount;
  uint8_t mPrivate[8];
} ksMediaImporterDocumentRecord;

typedef void (*ksMIDocumentOpenCompletion)(const ksMediaImporterDocumentRecord* inDocument, uint64_t inContext,
                                           int32_t inResult);

/* kMISel_OpenDocument. */
typedef struct ksMediaImporterDocumentOpenRecord {
  ksSDKString mProbeText1;          /* the texts of the probe, as the module left them */
  ksSDKString mProbeText2;
  uint64_t mContext;                /* handed back to the completion */
  ksMIDocumentOpenCompletion mCompletion;
} ksMediaImporterDocumentOpenRecord;

/* kMISel_GetClipInfo. */
typedef struct ksMediaImporterClipInfoRecord {
  uint32_t mIndex;          /* in: the clip, from 0 */
  ksSDKString mName;        /* out; the host frees it */
  ksSDKString mExtra1;      /* out; freed unread */
  ksSDKString mExtra2;      /* out; freed unread */
} ksMediaImporterClipInfoRecord;

/* Called once per file, only during the call that handed it over; the module frees inPath after the
 * callback returns. The list is complete when inIndex + 1 >= inCount. */
typedef void (*ksMIAddFileFunc)(const ksSDKString* inPath, uint32_t inIndex, uint32_t inCount, void* inContext);

/* kMISel_GetDocumentFiles and kMISel_GetClipFiles. */
typedef struct ksMediaImporterFileEnumerator {
  ksMIAddFileFunc mAddFile;
  void* mContext;           /* handed back to mAddFile */
} ksMediaImporterFileEnumerator;

/* What the module answers of an open clip. Report a non-zero mask on success. */
typedef struct ksMediaImporterClipRecord {
  uint32_t mInfoMask;       /* the information the clip holds */
  uint32_t mStreamCount;
  uint8_t mPrivate[8];
} ksMediaImporterClipRecord;

typedef void (*ksMIClipOpenCompletion)(const ksMediaImporterClipRecord* inClip, uint64_t inContext, int32_t inResult);

/* kMISel_OpenClip and kMISel_RefreshClip. */
typedef struct ksMediaImporterClipOpenRequest {
  ksMediaImporterDocumentRecord mDocument; /* a copy of the document's record */
  ksSDKString mClipName;                   /* the host's; copy it during the call */
  uint32_t mInfoMask;                      /* the information asked for */
  uint64_t mContext;
  ksMIClipOpenCompletion mCompletion;
} ksMediaImporterClipOpenRequest;

/* kMISel_GetStreamInfo. */
typedef struct ksMediaImporterStreamInfoRecord {
  uint32_t mIndex;          /* in: the stream, from 0 */
  uint32_t mKind;           /* out: kMIStreamKind_Audio, else video */
  ksSDKString mName;        /* out; the host frees it */
  ksSDKString mExtra;       /* out; the host frees it */
} ksMediaImporterStreamInfoRecord;

/* Times of a stream or a source. */
typedef struct ksMediaImporterTimeInfo {
  uint32_t mHasRate;
  int64_t mTimeScale;       /* units per second */
  int64_t mFrameDuration;   /* units */
  uint32_t mHasDuration;
  int64_t mDuration;        /* ticks, 254016000000 per second */
  uint32_t mHasLength;
  int64_t mLength;          /* frames */
} ksMediaImporterTimeInfo;

typedef struct ksMediaImporterAudioInfo {
  uint32_t mSampleType;     /* the SDK's numbering */
  uint32_t mSampleFormat;   /* 1, 2 or 3; 2: the module writes int32 bit patterns into the float buffers */
  uint32_t mChannelCount;
  uint32_t mHasLabels;
  uint32_t mLabels[16];
} ksMediaImporterAudioInfo;

typedef struct ksMediaImporterVideoInfo {
  uint32_t mHasSize;
  uint32_t mWidth;
  uint32_t mHeight;
  uint32_t mHasSecondSize;
  uint32_t mSecondWidth;
  uint32_t mSecondHeight;
  uint32_t mHasPixelAspect;
  uint32_t mPixelAspectNum;
  uint32_t mPixelAspectDen;
  uint32_t mHasAlpha;
  uint32_t mAlphaCode;      /* 1, 4 or 5; other values count as 0 */
  uint32_t mHasField;
  uint32_t mFieldCode;      /* 0, 1 or 2 */
} ksMediaImporterVideoInfo;

/* What the module answers of an open stream. Report a non-zero mask on success. */
typedef struct ksMediaImporterStreamRecord {
  uint32_t mInfoMask;
  uint32_t mSourceCount;
  uint8_t mPrivate[8];
  ksMediaImporterTimeInfo mTime;
  ksMediaImporterAudioInfo mAudio;
  ksMediaImporterVideoInfo mVideo;
} ksMediaImporterStreamRecord;

typedef void (*ksMIStreamOpenCompletion)(const ksMediaImporterStreamRecord* inStream, uint64_t inContext,
                                         int32_t inResult);

/* kMISel_OpenStream and kMISel_RefreshStream. */
typedef struct ksMediaImporterOpenRequest {
  ksSDKString mStreamName;  /* the host's; copy it during the call */
  uint32_t mInfoMask;       /* held and asked for */
  uint64_t mContext;
  ksMIStreamOpenCompletion mCompletion;
} ksMediaImporterOpenRequest;

/* kMISel_GetSourceInfo. */
typedef struct ksMediaImporterSourceInfoRecord {
  uint32_t mIndex;          /* in: the source, from 0 */
  ksSDKString mName;        /* out; the host frees it */
  ksSDKString mExtra;       /* out; the host frees it */
  uint32_t mUnused;
} ksMediaImporterSourceInfoRecord;

/* What the module answers of an open source. */
typedef struct ksMediaImporterSourceRecord {
  uint8_t mPrivate[86];
  ksMediaImporterTimeInfo mTime;
  ksMediaImporterAudioInfo mAudio;
  ksMediaImporterVideoInfo mVideo;
} ksMediaImporterSourceRecord;

typedef void (*ksMISourceOpenCompletion)(const ksMediaImporterSourceRecord* inSource, uint64_t inContext,
                                         int32_t inResult);

/* kMISel_OpenSource. */
typedef struct ksMediaImporterSourceOpenRecord {
  ksMediaImporterStreamRecord mStream; /* a copy of the stream's record */
  ksSDKString mSourceName;             /* the host's; copy it during the call */
  uint32_t mInfoMask;
  uint64_t mContext;
  ksMISourceOpenCompletion mCompletion;
} ksMediaImporterSourceOpenRecord;

/* A read or frame request that the module accepted is completed exactly once, a cancelled one too
 * (with kMIResult_Cancelled, or its result when it was too late to stop): the host keeps the request's
 * buffers (mChannels, mFrame) until that completion, and its callers have their answer already. */
typedef void (*ksMIAudioReadCompletion)(uint64_t inContext, int32_t inResult);

/* kMISel_GetAudioRequestID, kMISel_ReadAudio and kMISel_CancelAudioRequest. */
typedef struct ksMediaImporterAudioRequestRecord {
  char mRequestID[37];      /* written by kMISel_GetAudioRequestID: a 36-character Guid and a 0 */
  int64_t mStartFrame;      /* at the source's rate */
  uint64_t mFrameCount;     /* a 32-bit value */
  float** mChannels;        /* kMISel_ReadAudio: one zeroed buffer of mFrameCount floats per channel */
  uint64_t mContext;
  ksMIAudioReadCompletion mCompletion;
} ksMediaImporterAudioRequestRecord;

typedef void (*ksMIVideoFrameCompletion)(uint64_t inContext, KPix* inFrame, int32_t inResult);

/* kMISel_GetVideoRequestID, kMISel_FetchVideoFrame and kMISel_CancelVideoRequest. */
typedef struct ksMediaImporterVideoRequestRecord {
  char mRequestID[37];            /* written by kMISel_GetVideoRequestID */
  uint32_t mModuleSuppliesFrame;  /* out of kMISel_GetVideoRequestID */
  uint32_t mPixelFormat;          /* out of kMISel_GetVideoRequestID; kKsPixelFormat_None: none */
  int64_t mTimeValue;
  int64_t mTimeScale;
  int32_t mWidth;
  int32_t mHeight;
  int32_t mPixelAspectNum;
  int32_t mPixelAspectDen;
  KPix* mFrame;                   /* the host's buffer to fill; null when the module supplies the frame */
  uint64_t mContext;
  ksMIVideoFrameCompletion mCompletion;
} ksMediaImporterVideoRequestRecord;

#pragma pack(pop)

WF_PLUGIN_CHECK_OFFSET(ksMediaImporterCallRecord, mVersion, 0);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterCallRecord, mReserved, 4);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterCallRecord, mGetBasicSuite, 12);
WF_PLUGIN_CHECK_SIZE(ksMediaImporterCallRecord, 20);

WF_PLUGIN_CHECK_OFFSET(ksMediaImporterStartupRecord, mReserved, 0);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterStartupRecord, mPriority, 37);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterStartupRecord, mModuleText, 41);
WF_PLUGIN_CHECK_SIZE(ksMediaImporterStartupRecord, 57);

WF_PLUGIN_CHECK_OFFSET(ksMediaImporterProbeTexts, mText2, 16);
WF_PLUGIN_CHECK_SIZE(ksMediaImporterProbeTexts, 32);

WF_PLUGIN_CHECK_OFFSET(ksMediaImporterDocumentRecord, mClipCount, 0);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterDocumentRecord, mPrivate, 4);
WF_PLUGIN_CHECK_SIZE(ksMediaImporterDocumentRecord, 12);

WF_PLUGIN_CHECK_OFFSET(ksMediaImporterDocumentOpenRecord, mProbeText1, 0);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterDocumentOpenRecord, mProbeText2, 16);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterDocumentOpenRecord, mContext, 32);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterDocumentOpenRecord, mCompletion, 40);
WF_PLUGIN_CHECK_SIZE(ksMediaImporterDocumentOpenRecord, 48);

WF_PLUGIN_CHECK_OFFSET(ksMediaImporterClipInfoRecord, mIndex, 0);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterClipInfoRecord, mName, 4);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterClipInfoRecord, mExtra1, 20);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterClipInfoRecord, mExtra2, 36);
WF_PLUGIN_CHECK_SIZE(ksMediaImporterClipInfoRecord, 52);

WF_PLUGIN_CHECK_OFFSET(ksMediaImporterFileEnumerator, mAddFile, 0);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterFileEnumerator, mContext, 8);
WF_PLUGIN_CHECK_SIZE(ksMediaImporterFileEnumerator, 16);

WF_PLUGIN_CHECK_OFFSET(ksMediaImporterClipRecord, mInfoMask, 0);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterClipRecord, mStreamCount, 4);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterClipRecord, mPrivate, 8);
WF_PLUGIN_CHECK_SIZE(ksMediaImporterClipRecord, 16);

WF_PLUGIN_CHECK_OFFSET(ksMediaImporterClipOpenRequest, mDocument, 0);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterClipOpenRequest, mClipName, 12);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterClipOpenRequest, mInfoMask, 28);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterClipOpenRequest, mContext, 32);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterClipOpenRequest, mCompletion, 40);
WF_PLUGIN_CHECK_SIZE(ksMediaImporterClipOpenRequest, 48);

WF_PLUGIN_CHECK_OFFSET(ksMediaImporterStreamInfoRecord, mIndex, 0);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterStreamInfoRecord, mKind, 4);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterStreamInfoRecord, mName, 8);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterStreamInfoRecord, mExtra, 24);
WF_PLUGIN_CHECK_SIZE(ksMediaImporterStreamInfoRecord, 40);

WF_PLUGIN_CHECK_OFFSET(ksMediaImporterTimeInfo, mHasRate, 0);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterTimeInfo, mTimeScale, 4);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterTimeInfo, mFrameDuration, 12);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterTimeInfo, mHasDuration, 20);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterTimeInfo, mDuration, 24);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterTimeInfo, mHasLength, 32);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterTimeInfo, mLength, 36);
WF_PLUGIN_CHECK_SIZE(ksMediaImporterTimeInfo, 44);

WF_PLUGIN_CHECK_OFFSET(ksMediaImporterAudioInfo, mSampleType, 0);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterAudioInfo, mSampleFormat, 4);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterAudioInfo, mChannelCount, 8);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterAudioInfo, mHasLabels, 12);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterAudioInfo, mLabels, 16);
WF_PLUGIN_CHECK_SIZE(ksMediaImporterAudioInfo, 80);

WF_PLUGIN_CHECK_OFFSET(ksMediaImporterVideoInfo, mHasSize, 0);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterVideoInfo, mWidth, 4);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterVideoInfo, mHeight, 8);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterVideoInfo, mHasSecondSize, 12);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterVideoInfo, mSecondWidth, 16);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterVideoInfo, mSecondHeight, 20);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterVideoInfo, mHasPixelAspect, 24);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterVideoInfo, mPixelAspectNum, 28);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterVideoInfo, mPixelAspectDen, 32);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterVideoInfo, mHasAlpha, 36);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterVideoInfo, mAlphaCode, 40);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterVideoInfo, mHasField, 44);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterVideoInfo, mFieldCode, 48);
WF_PLUGIN_CHECK_SIZE(ksMediaImporterVideoInfo, 52);

WF_PLUGIN_CHECK_OFFSET(ksMediaImporterStreamRecord, mInfoMask, 0);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterStreamRecord, mSourceCount, 4);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterStreamRecord, mPrivate, 8);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterStreamRecord, mTime, 16);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterStreamRecord, mAudio, 60);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterStreamRecord, mVideo, 140);
WF_PLUGIN_CHECK_SIZE(ksMediaImporterStreamRecord, 192);

WF_PLUGIN_CHECK_OFFSET(ksMediaImporterOpenRequest, mStreamName, 0);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterOpenRequest, mInfoMask, 16);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterOpenRequest, mContext, 20);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterOpenRequest, mCompletion, 28);
WF_PLUGIN_CHECK_SIZE(ksMediaImporterOpenRequest, 36);

WF_PLUGIN_CHECK_OFFSET(ksMediaImporterSourceInfoRecord, mIndex, 0);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterSourceInfoRecord, mName, 4);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterSourceInfoRecord, mExtra, 20);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterSourceInfoRecord, mUnused, 36);
WF_PLUGIN_CHECK_SIZE(ksMediaImporterSourceInfoRecord, 40);

WF_PLUGIN_CHECK_OFFSET(ksMediaImporterSourceRecord, mPrivate, 0);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterSourceRecord, mTime, 86);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterSourceRecord, mAudio, 130);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterSourceRecord, mVideo, 210);
WF_PLUGIN_CHECK_SIZE(ksMediaImporterSourceRecord, 262);

WF_PLUGIN_CHECK_OFFSET(ksMediaImporterSourceOpenRecord, mStream, 0);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterSourceOpenRecord, mSourceName, 192);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterSourceOpenRecord, mInfoMask, 208);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterSourceOpenRecord, mContext, 212);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterSourceOpenRecord, mCompletion, 220);
WF_PLUGIN_CHECK_SIZE(ksMediaImporterSourceOpenRecord, 228);

WF_PLUGIN_CHECK_OFFSET(ksMediaImporterAudioRequestRecord, mRequestID, 0);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterAudioRequestRecord, mStartFrame, 37);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterAudioRequestRecord, mFrameCount, 45);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterAudioRequestRecord, mChannels, 53);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterAudioRequestRecord, mContext, 61);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterAudioRequestRecord, mCompletion, 69);
WF_PLUGIN_CHECK_SIZE(ksMediaImporterAudioRequestRecord, 77);

WF_PLUGIN_CHECK_OFFSET(ksMediaImporterVideoRequestRecord, mRequestID, 0);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterVideoRequestRecord, mModuleSuppliesFrame, 37);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterVideoRequestRecord, mPixelFormat, 41);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterVideoRequestRecord, mTimeValue, 45);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterVideoRequestRecord, mTimeScale, 53);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterVideoRequestRecord, mWidth, 61);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterVideoRequestRecord, mHeight, 65);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterVideoRequestRecord, mPixelAspectNum, 69);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterVideoRequestRecord, mPixelAspectDen, 73);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterVideoRequestRecord, mFrame, 77);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterVideoRequestRecord, mContext, 85);
WF_PLUGIN_CHECK_OFFSET(ksMediaImporterVideoRequestRecord, mCompletion, 93);
WF_PLUGIN_CHECK_SIZE(ksMediaImporterVideoRequestRecord, 101);

/* The entry point every module exports. */
typedef int32_t (*ksMediaImporterEntryFunc)(uint32_t inSelector, ksMediaImporterCallRecord* inCall, void* inParam1,
                                            void* inParam2);

#endif /* WRENFOLD_PLUGIN_WRENFOLDMEDIAIMPORTER_H */
