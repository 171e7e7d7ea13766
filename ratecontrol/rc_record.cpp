// The rate-control record's lifetime and the pipeline's reads and reports of
// it: the rest of the encoder sees only a pointer.
#include <cstring>

#include "ratecontrol/rate_control.h"
#include "ratecontrol/rc_state.h"
#include "ratecontrol/v_content.h"

// Creates the rate-control record in memory from the host's allocator, frees it, and gives the
// rest of the encoder narrow access to it. rc_state_new zeroes the whole struct, so content is
// null until rc_plan_new succeeds. The functions that read the plan dereference content unchecked
// and need that call first.
rc_state* rc_state_new(host_malloc_fn malloc_fn)
{
    auto* rc = static_cast<rc_state*>(malloc_fn(sizeof(rc_state)));
    if (rc) std::memset(rc, 0, sizeof *rc);
    return rc;
}

void rc_state_free(rc_state* rc, host_free_fn free_fn)
{
    if (!rc) return;
    rc_plan_free(rc);
    free_fn(rc);
}

bool rc_plan_new(rc_state* rc, host_malloc_fn malloc_fn, host_free_fn free_fn)
{
    rc->content = v_content_new(malloc_fn, free_fn);
    return rc->content != nullptr;
}

void rc_plan_free(rc_state* rc)
{
    if (!rc) return;
    v_content_free(rc->content);
    // Clearing the pointer keeps rc_state_free, which calls this function again, from releasing
    // the same planning record twice.
    rc->content = nullptr;
}

v_content* rc_plan_of(rc_state* rc) { return rc->content; }

uint32_t rc_plan_closed_gop(const rc_state* rc) { return plan_closed_gop(rc->content); }

int32_t rc_plan_anchor_count(const rc_state* rc) { return rc->content->anchor_count; }

void rc_plan_forget_anchors(rc_state* rc) { rc->content->anchor_count = 0; }

const rc_methods& rc_methods_of(const rc_state* rc) { return rc->methods; }
