# Fails when a file that draws asks for what is published as "current": from the
# render queue down to a material's shader values everything comes from the draw's
# DrawContext, and the drawing outside the queue (grass, the pond, the foam, the
# leaves, the sea) from the view it is handed. Loading and setup (the shore's first
# camera applied before anything draws) are not the draw path.
#
# Two guards. The free accessors of the published state (the current camera and
# frustum, the applied light list, the published view) are declared only in
# Engine/Scene/PublishedView.h, and no file that draws may include it: a read there
# does not even compile. What cannot move out of the headers drawing code includes
# (the state cache's transforms and light slots, the map cameras, the applied list's
# lights) is looked for by name, together with the free accessors' names.
#
# A function whose own job is to read the published state (a debug label placed from
# the applied camera, a cull against the published frustum for the callers that ask)
# is allowed by name below, in the file named, with why; nothing else in a file that
# draws is.
# Usage: cmake -DSOURCE_DIR=<src> -P DrawPathReads.cmake
cmake_minimum_required(VERSION 3.16)

# The folders that draw are read whole, so that a file added to one is covered too.
set(draw_folders Leaves Vegetation Water Scene)
# Elsewhere a file draws when it issues a draw or takes a view or a draw context; these
# files must be among those found, or the finding has gone wrong.
set(draw_marks "DrawIndexedPrimitive|DrawPrimitive|DrawSubset|SceneView|DrawContext")
set(named_draw_files
    Graphics/BlurRender.cpp
    Shore/ShoreSea.cpp
    Shore/ShoreFrame.cpp
    Scene/GeomObject.cpp
    Scene/Scene.cpp
    Scene/Octree.cpp
    Scene/RenderQueue.cpp
    Scene/Material.cpp
    Scene/MaterialEffect.cpp
    Scene/MaterialBinding.cpp
    Leaves/Leaves.cpp)
# The published layer itself: where the values are published, kept and read back.
set(publishing_files
    # Camera::Apply publishes the camera and frustum; their accessors live here.
    Scene/Camera.cpp
    # LightList::Apply publishes the applied list; its accessor lives here.
    Scene/Light.cpp
    # The readers and restorers of the published state, and the scene's publish.
    Scene/PublishedView.cpp
    # The state cache: it keeps the transforms and light slots the names below read.
    Graphics/ResourceManager.cpp
    Graphics/Transforms.cpp)
# Functions that read the published state because that is what they are for, each
# with the file it is defined in and why. The check fails when one is no longer
# defined there, so that the list cannot outlive what it excuses.
set(allowed_files)
set(allowed_functions)
macro(allow file function why)
    list(APPEND allowed_files "${file}")
    list(APPEND allowed_functions "${function}")
endmacro()
allow(Scene/ObjectDebug.cpp "Object::DrawDebugInfo("
      "an off-screen label goes to the border turned from the applied camera")
allow(Scene/GeomObjectDebug.cpp "GeomObject::HitTest("
      "picking by mouse goes through the view and projection last applied")
allow(Scene/Scene.cpp "Scene::CullStaticObjects("
      "the tree culled against the published frustum for callers outside the draw")
allow(Units/UnitVisibility.cpp "CUnit::IsInFrustum()"
      "a unit's visibility tested against the current frustum during its update")
allow(Units/UnitVisibility.cpp "CUnit::DrawDebugInfo("
      "the unit's debug box projected with the view and projection last applied")
allow(Scene/PublishedView.cpp "Mesh::IsVisible(bool update)"
      "the mesh's test against the current frustum and cached world transform")
allow(Scene/PublishedView.cpp "GeomObject::DrawGeometry("
      "every mesh tested against the current frustum, for callers without a view")
allow(Scene/PublishedView.cpp "GeomObject::ApplyLights("
      "the object's light culling against the list applied last")
allow(Scene/PublishedView.cpp "COctreeManager::Cull()"
      "the tree culled against the current frustum, for callers without a view")
# The files among those that need the free accessors' declarations for it.
set(may_include
    Scene/ObjectDebug.cpp
    Units/UnitVisibility.cpp)

set(published_header "#include \"Engine/Scene/PublishedView.h\"")
# The published camera, frustum, lights, rendered object, view and map cameras, the
# state cache's transforms and light slots, and the draws that would build their
# context from them: a material applied or a mesh drawn without a context, an object's
# meshes tested against the published frustum. Nor does the draw path publish a view:
# the scene does that once a frame.
set(published_reads
    "(^|[^A-Za-z0-9_.>])GetCurrentCamera\\("
    "GetCurrentFrustumPlanes\\("
    "GetAppliedLightList\\("
    "GetAppliedLights\\("
    "GetCurrentRenderedObject\\("
    "PublishedSceneView\\("
    "FromPublished\\("
    "Map::GetCamera\\("
    "GetTransform\\(D3DTS_"
    "IsLightEnabled\\("
    "GetLight\\("
    "GetEnabledLightCount\\("
    "DrawGeometry\\("
    "IsVisible\\((true|false|update)\\)"
    "[Oo]ctree(->|\\.)Cull\\(\\)"
    "PublishCurrentCamera\\("
    "ApplySceneView\\("
    "PublishedView [a-z]"
    "[Cc]amera(->|\\.)Apply\\("
    "Apply\\((device|m_pDevice), *[A-Za-z0-9_]+\\)"
    "Render\\((device|m_pDevice), *(nullptr|0)\\)")
list(JOIN published_reads "|" pattern)
# Where a function begins and ends at the file's outer level, to tell which function a
# read lies in.
set(definition "^[A-Za-z_][A-Za-z0-9_:<>,*& ]*[ *&]~?[A-Za-z_][A-Za-z0-9_:~]*\\(")
set(outer_end "^}")
# Lines that match a name but are the accessors' own definitions, not reads.
set(definitions_not_reads
    "^Camera\\* [A-Za-z]+Map::GetCamera\\(\\)$"
    "^Object\\* CameraControl::GetCurrentCamera\\(\\) const$")

# The files that draw.
set(draw_path)
foreach(folder ${draw_folders})
    file(GLOB sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.cpp)
    if(NOT sources)
        message(FATAL_ERROR "no sources found in ${SOURCE_DIR}/${folder}: the check would see nothing")
    endif()
    list(APPEND draw_path ${sources})
endforeach()
file(GLOB all_sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*/*.cpp)
foreach(name ${all_sources})
    file(STRINGS ${SOURCE_DIR}/${name} marks REGEX "${draw_marks}" LIMIT_COUNT 1)
    if(marks)
        list(APPEND draw_path ${name})
    endif()
endforeach()
list(REMOVE_DUPLICATES draw_path)
set(problems)
foreach(name ${named_draw_files})
    if(NOT name IN_LIST draw_path)
        string(APPEND problems "\n  ${name}: draws, but the check did not find it")
    endif()
endforeach()
list(REMOVE_ITEM draw_path ${publishing_files})

# Every allowed function is still defined where the list says.
list(LENGTH allowed_files allowed_count)
math(EXPR last "${allowed_count} - 1")
foreach(i RANGE ${last})
    list(GET allowed_files ${i} file)
    list(GET allowed_functions ${i} function)
    set(found_definition FALSE)
    if(EXISTS ${SOURCE_DIR}/${file})
        file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "${definition}")
        foreach(line ${lines})
            string(FIND "${line}" "${function}" at)
            if(at GREATER -1)
                set(found_definition TRUE)
            endif()
        endforeach()
    endif()
    if(NOT found_definition)
        string(APPEND problems "\n  ${file}: the allowed ${function} is not defined there")
    endif()
endforeach()

# The function a line lies in, as far as the outer level tells (empty outside one).
function(allowed_here file function_line result)
    set(${result} FALSE PARENT_SCOPE)
    foreach(i RANGE ${last})
        list(GET allowed_files ${i} allowed_file)
        list(GET allowed_functions ${i} function)
        string(FIND "${function_line}" "${function}" at)
        if(allowed_file STREQUAL file AND at GREATER -1)
            set(${result} TRUE PARENT_SCOPE)
        endif()
    endforeach()
endfunction()

foreach(name ${draw_path})
    # Most files read nothing: only those that name something are walked line by line.
    file(STRINGS ${SOURCE_DIR}/${name} hits REGEX "${pattern}|^#include \"Engine/Scene/PublishedView.h\"")
    if(NOT hits)
        continue()
    endif()
    file(STRINGS ${SOURCE_DIR}/${name} lines REGEX "${pattern}|${definition}|${outer_end}|^#include")
    set(current "")
    foreach(line ${lines})
        if(line MATCHES "^#include")
            string(FIND "${line}" "${published_header}" at)
            if(at EQUAL 0 AND NOT name IN_LIST may_include)
                string(APPEND problems "\n  ${name}: includes the published accessors")
            endif()
            continue()
        endif()
        if(line MATCHES "${outer_end}")
            set(current "")
            continue()
        endif()
        set(skip FALSE)
        foreach(exception ${definitions_not_reads})
            if(line MATCHES "${exception}")
                set(skip TRUE)
            endif()
        endforeach()
        if(skip)
            continue()
        endif()
        if(line MATCHES "${definition}")
            set(current "${line}")
        endif()
        if(NOT line MATCHES "${pattern}")
            continue()
        endif()
        allowed_here(${name} "${current}" allowed)
        if(NOT allowed)
            string(STRIP "${line}" line)
            string(APPEND problems "\n  ${name}: ${line}")
        endif()
    endforeach()
endforeach()
if(problems)
    message(FATAL_ERROR "The draw path reads published state; take it from the view or the DrawContext:${problems}")
endif()
list(LENGTH draw_path files)
message(STATUS "no published state read on the draw path (${files} files read)")
