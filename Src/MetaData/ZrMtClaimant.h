#ifndef ZR_MT_CLAIMANT_H
#define ZR_MT_CLAIMANT_H

// Who claims a document in KyMtImportClaim, and whether that claimant is
// still there. A claimant text is "PID.SINCE.SERIAL@MACHINE": the process,
// the time the claim was first made (seconds since the epoch), a number
// unique within the process, and the machine the process runs on as the
// kernel's boot and the process's pid namespace name it. A process id tells
// liveness only on the machine and in the namespace it was given in, so a
// claim from anywhere else (another host, another container, a claimant
// text written before the machine was named, "PID.SINCE.SERIAL") is judged
// by its age alone.

#include <string>

namespace ZRK {
namespace mt {

// The machine this process runs on, as claimant texts name it; empty when
// the system does not say.
const std::string& ThisMachine();

// A claimant text for this process, first made at since.
std::string MakeClaimant(long since, int serial);

// Whether the claimant is certainly gone: a process of this machine that
// no longer runs, or whose id now belongs to a process started after the
// claim was made. False whenever that cannot be told.
bool ClaimantIsGone(const std::string& claimant);

}  // namespace mt
}  // namespace ZRK

#endif
