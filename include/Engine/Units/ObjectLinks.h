// Re-parenting scene objects on a script's request. Scripts may name any two objects,
// so every move is checked: an object never goes under itself or one of its own
// descendants (the tree would become a cycle that every walk over it follows for ever).
#pragma once

#include <d3dx9.h>

class Object;

// The deepest an object may hang below the scene's root after a move, the same bound
// the scene loader keeps: updating, drawing and copying the tree recurse once a level.
constexpr int kDeepestLinkedObject = 128;

// Whether `object` is `ancestor` or lies somewhere below it.
bool IsSameOrBelow(const Object* object, const Object* ancestor);

// Moves `child` under `parent` keeping where it stands: its new local matrix is its
// local matrix x its old parent's world matrix x inverse(`reference`), where
// `reference` is the new parent's matrix the caller measures against. Refused (false,
// with a line naming `caller`) when `parent` is `child` or below it, when `child`'s
// hierarchy would reach deeper than kDeepestLinkedObject, or when `reference` cannot
// be inverted.
bool ReparentKeepingWorld(Object* child, Object* parent, const D3DXMATRIX& reference, const char* caller);
