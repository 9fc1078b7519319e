/*
 * Chooses what sync does with one hour by comparing the note at the last sync, here and on the
 * server, each absent when there is no note, and gives each choice its name for reports and logs.
 */
#include "sync/three_way.h"

SyncStep DecideHour(const std::optional<SyncedNote>& base, const std::optional<SyncedNote>& here,
                    const std::optional<SyncedNote>& there)
{
    // The sides already agree, so at most the base must catch up with them.
    if (here == there) {
        if (!here)
            return base ? SyncStep::Forget : SyncStep::Nothing;
        return here == base ? SyncStep::Nothing : SyncStep::Adopt;
    }
    const bool hereChanged = here != base;
    const bool thereChanged = there != base;
    // Only one side moved, and its state goes over: base "a", here "b", there "a" gives Push; here
    // absent gives DeleteRemote.
    if (hereChanged && !thereChanged)
        return !here ? SyncStep::DeleteRemote : there ? SyncStep::Push : SyncStep::PushNew;
    if (thereChanged && !hereChanged)
        return there ? SyncStep::Pull : SyncStep::ClearLocal;
    // Both changed, and not alike.
    if (!there)
        return SyncStep::PushNew;
    // Deleted here but edited on the server: the server's edit comes back here.
    if (!here)
        return SyncStep::Pull;
    // Only two different notes, both edited, wait for the user.
    return SyncStep::Pending;
}

const char* SyncStepName(SyncStep step)
{
    switch (step) {
    case SyncStep::Nothing:
        return "nothing";
    case SyncStep::Adopt:
        return "adopt";
    case SyncStep::Forget:
        return "forget";
    case SyncStep::Push:
        return "push";
    case SyncStep::PushNew:
        return "push new";
    case SyncStep::DeleteRemote:
        return "delete on the server";
    case SyncStep::Pull:
        return "pull";
    case SyncStep::ClearLocal:
        return "clear here";
    case SyncStep::Pending:
        return "pending";
    }
    return "?";
}
