#pragma once

#include "trustroots/trust_roots.h"

namespace dokel::fuzz {

// Trust pools holding the roots and intermediates of the PKI the seed files were signed with
// (written by make_seeds next to the seeds), so that inspecting a seed reaches a trusted chain.
// nullptr when those files are missing: the pools built into the program are used then.
trustroots::TrustRoots* seedTrustRoots();

}  // namespace dokel::fuzz
