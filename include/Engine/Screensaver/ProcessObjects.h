// The process-wide objects that are made on first use during a run (main storage,
// effect manager, shared buffer managers, on-screen message list, debug overlay), and
// their destruction in one stated order when the run is over.
#pragma once

// Destroys, in this order, each that exists: the main storage, the effect manager, the
// index-buffer and the vertex-buffer manager, the on-screen message list, the debug
// overlay. Called by the entry point after the application object is gone and the
// device released; nothing of them may be used afterwards. The render-state manager
// is not among them: device objects with static lifetime unregister from it as the
// process ends, so it stays to the end.
void DestroyProcessObjects();
