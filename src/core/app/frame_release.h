// Why the frame is let go, UI thread only: the computer sleeps, or this session is away from
// the console. resumeGreeted: this wake's greeting has run; the resume messages seen since
// (Windows sends both for one wake). retaking: a greeting after a release is under way.
#pragma once

namespace velmora {

struct FrameRelease {
    bool asleep = false;
    bool away = false;
    bool resumeGreeted = false;
    bool resumeAutomaticSeen = false;
    bool resumeSuspendSeen = false;
    bool retaking = false;
};

}  // namespace velmora
