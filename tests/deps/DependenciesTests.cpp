// Each third-party library, as cross-built by scripts/setup.sh, linked statically
// into a Windows program and doing one real piece of work under Wine.

#include <gtest/gtest.h>

#include <btBulletCollisionCommon.h>
#include <btBulletDynamicsCommon.h>
#include <curl/curl.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message.h>
#include <lua.hpp>
#include <ogg/ogg.h>
#include <pugixml.hpp>
#include <tinyxml.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisfile.h>

#include <boost/algorithm/string.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

// ---------------------------------------------------------------------------
// Protocol Buffers: the full runtime with descriptors and reflection.

namespace pb = google::protobuf;

// A proto2 message type built at run time: required int32 id = 1;
// optional string name = 2; repeated double heights = 3.
class ProtobufDynamicMessage : public ::testing::Test
{
protected:
    // Describes the message in a file descriptor, has the pool check and build it, and gets a
    // prototype from the factory. The tests make their messages from that prototype, so no
    // generated class is involved.
    void SetUp() override
    {
        pb::FileDescriptorProto file;
        file.set_name("probe.proto");
        file.set_package("probe");
        file.set_syntax("proto2");
        pb::DescriptorProto* message = file.add_message_type();
        message->set_name("Sample");
        AddField(message, "id", 1, pb::FieldDescriptorProto::TYPE_INT32,
                 pb::FieldDescriptorProto::LABEL_REQUIRED);
        AddField(message, "name", 2, pb::FieldDescriptorProto::TYPE_STRING,
                 pb::FieldDescriptorProto::LABEL_OPTIONAL);
        AddField(message, "heights", 3, pb::FieldDescriptorProto::TYPE_DOUBLE,
                 pb::FieldDescriptorProto::LABEL_REPEATED);
        // BuildFile returns null when the description is invalid, for example with a repeated
        // field number.
        ASSERT_NE(m_pool.BuildFile(file), nullptr);
        // The full name is the package and the message name joined by a dot.
        m_pDescriptor = m_pool.FindMessageTypeByName("probe.Sample");
        ASSERT_NE(m_pDescriptor, nullptr);
        // The prototype belongs to the factory and must not be deleted. It serves only to create
        // new messages.
        m_pPrototype = m_factory.GetPrototype(m_pDescriptor);
        ASSERT_NE(m_pPrototype, nullptr);
    }

    static void AddField(pb::DescriptorProto* message, const char* name, int number,
                         pb::FieldDescriptorProto::Type type, pb::FieldDescriptorProto::Label label)
    {
        pb::FieldDescriptorProto* field = message->add_field();
        field->set_name(name);
        field->set_number(number);
        field->set_type(type);
        field->set_label(label);
    }

    // New gives the caller a message to own, hence the unique_ptr. It has to be gone before the
    // factory is, and it is, because the tests hold it in local variables.
    std::unique_ptr<pb::Message> NewMessage() const
    {
        return std::unique_ptr<pb::Message>(m_pPrototype->New());
    }
    // Returns null for a name the message does not have, so the names used in the tests must match
    // those in SetUp.
    const pb::FieldDescriptor* Field(const char* name) const { return m_pDescriptor->FindFieldByName(name); }

    // The sample takes 26 bytes: 2 for the id, 6 for the name (tag, length and four letters) and 9
    // for each of the two heights (tag and eight bytes). The tests on truncation and limits build
    // on the heights coming last.
    std::string SerializedSample() const
    {
        std::unique_ptr<pb::Message> sample = NewMessage();
        const pb::Reflection* reflection = sample->GetReflection();
        reflection->SetInt32(sample.get(), Field("id"), 42);
        reflection->SetString(sample.get(), Field("name"), "palm");
        reflection->AddDouble(sample.get(), Field("heights"), 1.5);
        reflection->AddDouble(sample.get(), Field("heights"), 7.25);
        std::string bytes;
        EXPECT_TRUE(sample->SerializeToString(&bytes));
        return bytes;
    }

    pb::DescriptorPool m_pool;
    // Declared after the pool it uses, so it is built after the pool and destroyed before it.
    pb::DynamicMessageFactory m_factory{&m_pool};
    const pb::Descriptor* m_pDescriptor = nullptr;
    const pb::Message* m_pPrototype = nullptr;
};

TEST_F(ProtobufDynamicMessage, RoundTripsThroughTheWireFormat)
{
    const std::string bytes = SerializedSample();
    std::unique_ptr<pb::Message> parsed = NewMessage();
    ASSERT_TRUE(parsed->ParseFromString(bytes));

    const pb::Reflection* reflection = parsed->GetReflection();
    EXPECT_EQ(reflection->GetInt32(*parsed, Field("id")), 42);
    EXPECT_EQ(reflection->GetString(*parsed, Field("name")), "palm");
    ASSERT_EQ(reflection->FieldSize(*parsed, Field("heights")), 2);
    // The second height is read, which shows that the order of repeated values is kept. The value
    // can be compared exactly because 7.25 has an exact binary form.
    EXPECT_EQ(reflection->GetRepeatedDouble(*parsed, Field("heights"), 1), 7.25);
}

TEST_F(ProtobufDynamicMessage, RejectsTruncatedAndIncompleteInput)
{
    const std::string bytes = SerializedSample();
    std::unique_ptr<pb::Message> parsed = NewMessage();
    // Three bytes less cut into the last height and leave 5 of its 8 bytes, so the parser runs out
    // of data in the middle of a value.
    EXPECT_FALSE(parsed->ParseFromString(bytes.substr(0, bytes.size() - 3)));
    // The required id is missing from an empty message.
    EXPECT_FALSE(parsed->ParseFromString(std::string()));
    // The partial variant skips the check for required fields, so the same empty input is
    // accepted.
    EXPECT_TRUE(parsed->ParsePartialFromString(std::string()));
}

TEST_F(ProtobufDynamicMessage, StopsAtTheTotalBytesLimitOfACodedStream)
{
    const std::string bytes = SerializedSample();
    struct Case
    {
        int limit;
        bool parses;
    };
    // The limit equal to the size must still pass and one byte less must fail: 26 parses and 25
    // does not. This pins down that the limit itself is allowed.
    for (const Case& c :
         {Case{static_cast<int>(bytes.size()), true}, Case{static_cast<int>(bytes.size()) - 1, false}})
    {
        // Both streams are made anew for each case, because they keep their position and the
        // limit.
        pb::io::ArrayInputStream input(bytes.data(), static_cast<int>(bytes.size()));
        pb::io::CodedInputStream coded(&input);
        coded.SetTotalBytesLimit(c.limit);
        std::unique_ptr<pb::Message> parsed = NewMessage();
        EXPECT_EQ(parsed->ParseFromCodedStream(&coded), c.parses) << "limit " << c.limit;
    }
}

// ---------------------------------------------------------------------------
// Bullet: collision queries and rigid-body dynamics.

struct CollisionWorld
{
    // The members are built in this order and destroyed in reverse. The world keeps pointers to
    // the three before it, so it has to stay last.
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher{&configuration};
    btDbvtBroadphase broadphase;
    btCollisionWorld world{&dispatcher, &broadphase, &configuration};
};

TEST(Bullet, RaysAgainstABoxHitItsNearFaceOrMissIt)
{
    CollisionWorld w;
    // The vector holds half extents, so the box is 2 wide. Moved to z 5, it reaches from z 4 to z
    // 6 and from -1 to 1 in x and y.
    btBoxShape box(btVector3(1, 1, 1));
    btCollisionObject object;
    object.setCollisionShape(&box);
    object.getWorldTransform().setOrigin(btVector3(0, 0, 5));
    w.world.addCollisionObject(&object);
    // Refreshes the bounding boxes that the ray test uses to find candidates.
    w.world.updateAabbs();

    struct Case
    {
        btVector3 from, to;
        bool hits;
        btVector3 point, normal;
    };
    // The first two rays come from opposite sides and hit the faces at z 4 and z 6, each with the
    // normal pointing back at the ray. The third runs along y and hits at -1. The fourth passes at
    // x 3, beside the box, and the last one ends at z 3, one unit short of it.
    const Case cases[] = {
        {{0, 0, -10}, {0, 0, 10}, true, {0, 0, 4}, {0, 0, -1}},
        {{0, 0, 20}, {0, 0, 0}, true, {0, 0, 6}, {0, 0, 1}},
        {{0.5f, -10, 5}, {0.5f, 10, 5}, true, {0.5f, -1, 5}, {0, -1, 0}},
        {{3, 0, -10}, {3, 0, 10}, false, {}, {}},
        {{0, 0, -10}, {0, 0, 3}, false, {}, {}},
    };
    for (const Case& c : cases)
    {
        // Made anew for each ray, as it keeps the closest hit found so far.
        btCollisionWorld::ClosestRayResultCallback result(c.from, c.to);
        w.world.rayTest(c.from, c.to, result);
        SCOPED_TRACE(testing::Message()
                     << "ray from (" << c.from.x() << ", " << c.from.y() << ", " << c.from.z() << ") to ("
                     << c.to.x() << ", " << c.to.y() << ", " << c.to.z() << ")");
        // Ends the test on a mismatch, since the hit fields checked below have a meaning only
        // after a hit.
        ASSERT_EQ(result.hasHit(), c.hits);
        if (!c.hits)
            continue;
        EXPECT_EQ(result.m_collisionObject, &object);
        EXPECT_LT(result.m_hitPointWorld.distance(c.point), 1e-3f);
        EXPECT_LT(result.m_hitNormalWorld.distance(c.normal), 1e-3f);
    }
    // The object is destroyed before the world at the end of the test, so it must be taken out
    // while both still exist.
    w.world.removeCollisionObject(&object);
}

TEST(Bullet, ADroppedSphereComesToRestOnTheGround)
{
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher(&configuration);
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &configuration);
    world.setGravity(btVector3(0, -10, 0));

    // Half extents again: the ground is 2 high and centred at y -1, which puts its top at exactly
    // 0.
    btBoxShape groundShape(btVector3(10, 1, 10));
    btDefaultMotionState groundMotion(btTransform(btQuaternion::getIdentity(), btVector3(0, -1, 0)));
    // A mass of 0 makes the body static, so gravity does not move it.
    btRigidBody ground(btRigidBody::btRigidBodyConstructionInfo(0, &groundMotion, &groundShape));
    world.addRigidBody(&ground);

    btSphereShape sphereShape(0.5f);
    btVector3 inertia;
    // Without an inertia the sphere could not be made to rotate by contacts. It has to be worked
    // out from the shape and the mass before the body is built.
    sphereShape.calculateLocalInertia(1, inertia);
    btDefaultMotionState sphereMotion(btTransform(btQuaternion::getIdentity(), btVector3(0, 5, 0)));
    btRigidBody sphere(btRigidBody::btRigidBodyConstructionInfo(1, &sphereMotion, &sphereShape, inertia));
    world.addRigidBody(&sphere);

    // 240 steps of 1/60 second make 4 seconds, with one internal step per call. The sphere falls
    // 4.5 units, which takes just under a second at a gravity of 10, and the rest of the time lets
    // it settle.
    for (int i = 0; i < 240; ++i)
        world.stepSimulation(1.0f / 60.0f, 1, 1.0f / 60.0f);

    btTransform at;
    // The world writes the position of a moving body into its motion state, so the result is read
    // there.
    sphereMotion.getWorldTransform(at);
    // At rest the centre is one radius, 0.5, above the ground. The tolerance allows for the small
    // overlap or gap a contact solver leaves.
    EXPECT_NEAR(at.getOrigin().y(), 0.5f, 0.05f);
    EXPECT_NEAR(at.getOrigin().x(), 0.0f, 1e-3f);
    EXPECT_LT(sphere.getLinearVelocity().length(), 0.05f);

    // The bodies are destroyed before the world, so they are removed first and the world is left
    // with no pointers to them.
    world.removeRigidBody(&sphere);
    world.removeRigidBody(&ground);
}

// ---------------------------------------------------------------------------
// LuaJIT: the Lua 5.1 C API, the interpreter and the trace compiler.

struct LuaState
{
    lua_State* L = luaL_newstate();
    // luaL_newstate returns null when it runs out of memory, and such a state must not be closed.
    ~LuaState()
    {
        if (L)
            lua_close(L);
    }
};

TEST(LuaJit, RunsAHotLoopAndReturnsItsResults)
{
    LuaState lua;
    ASSERT_NE(lua.L, nullptr);
    luaL_openlibs(lua.L);
    // Long enough for the loop to be compiled to machine code.
    const char* chunk = "local s = 0\n"
                        "for i = 1, 200000 do s = s + (i % 7) * i end\n"
                        "return s, string.format('%x', s), (jit.status())\n";
    // This only compiles the chunk and leaves it on the stack as a function. If it fails, an error
    // message is on the stack instead, which the output prints.
    ASSERT_EQ(luaL_loadstring(lua.L, chunk), 0) << lua_tostring(lua.L, -1);
    ASSERT_EQ(lua_pcall(lua.L, 0, 3, 0), 0) << lua_tostring(lua.L, -1);

    // The sum is about 60 billion, too large for 32 bits but far below the limit up to which a Lua
    // number holds integers exactly. It can therefore be compared without a tolerance.
    std::int64_t expected = 0;
    for (std::int64_t i = 1; i <= 200000; ++i)
        expected += (i % 7) * i;
    char hex[32];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(expected));
    // The results lie on the stack in the order they were returned, so the sum is at -3, the hex
    // text at -2 and the compiler's status at -1.
    EXPECT_EQ(static_cast<std::int64_t>(lua_tonumber(lua.L, -3)), expected);
    // Checks that string.format handles a value beyond 32 bits in the same way as the C runtime.
    EXPECT_STREQ(lua_tostring(lua.L, -2), hex);
    EXPECT_TRUE(lua_toboolean(lua.L, -1)) << "the trace compiler is off";
}

int RaiseFromC(lua_State* L)
{
    // luaL_error does not return: it jumps out to the nearest protected call. The return only
    // satisfies the function's type. luaL_checkinteger raises an error of its own if the argument
    // is not a number.
    return luaL_error(L, "bad value %d", static_cast<int>(luaL_checkinteger(L, 1)));
}

TEST(LuaJit, ErrorsRaisedInCUnwindToTheProtectedCaller)
{
    LuaState lua;
    luaL_openlibs(lua.L);
    lua_register(lua.L, "raise", RaiseFromC);

    // Caught inside Lua by pcall...
    ASSERT_EQ(luaL_dostring(lua.L, "local ok, message = pcall(raise, 7) return ok, message"), 0);
    EXPECT_FALSE(lua_toboolean(lua.L, -2));
    // The text is searched for and not compared as a whole, because luaL_error can put the
    // position of the error in front of the message.
    EXPECT_NE(std::string(lua_tostring(lua.L, -1)).find("bad value 7"), std::string::npos);
    // Clears the results so that the negative indices of the next part start from an empty stack.
    lua_settop(lua.L, 0);

    // ...and by lua_pcall from C, leaving the state usable.
    ASSERT_EQ(luaL_loadstring(lua.L, "raise(9)"), 0);
    // The error code and the message on top of the stack replace the results, although no results
    // were asked for.
    EXPECT_EQ(lua_pcall(lua.L, 0, 0, 0), LUA_ERRRUN);
    EXPECT_NE(std::string(lua_tostring(lua.L, -1)).find("bad value 9"), std::string::npos);
    lua_settop(lua.L, 0);
    // After two caught errors the state still has to compile and run a new chunk.
    ASSERT_EQ(luaL_dostring(lua.L, "return 6 * 7"), 0);
    EXPECT_EQ(lua_tointeger(lua.L, -1), 42);
}

// ---------------------------------------------------------------------------
// libogg and libvorbis with vorbisfile.

TEST(Ogg, APacketSurvivesAPageRoundTrip)
{
    const std::string payload = "a packet of sea sounds";
    ogg_stream_state out;
    ASSERT_EQ(ogg_stream_init(&out, 1234), 0);
    ogg_packet packet{};
    // The field is not const, although libogg only reads from it and copies the bytes into the
    // stream.
    packet.packet = reinterpret_cast<unsigned char*>(const_cast<char*>(payload.data()));
    packet.bytes = static_cast<long>(payload.size());
    // One packet is the whole stream, so it is marked as both the beginning and the end.
    packet.b_o_s = 1;
    packet.e_o_s = 1;
    ASSERT_EQ(ogg_stream_packetin(&out, &packet), 0);
    ogg_page page;
    // Flushing forces out a page even though the packet is far too small to fill one. The page
    // takes 50 bytes: a 27 byte header, one length byte and the 22 bytes of text.
    ASSERT_NE(ogg_stream_flush(&out, &page), 0);
    // The page only points into the stream's own memory, so its two parts are copied before the
    // stream is cleared.
    std::string bytes(reinterpret_cast<const char*>(page.header), page.header_len);
    bytes.append(reinterpret_cast<const char*>(page.body), page.body_len);
    ogg_stream_clear(&out);

    ogg_sync_state sync;
    ogg_sync_init(&sync);
    // The reading side asks for room, fills it and then reports how much was written. Without that
    // last call the library would not know that there is any data.
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
    std::memcpy(buffer, bytes.data(), bytes.size());
    ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
    ogg_page read;
    // The result 1 means that a complete page was found and its checksum was right.
    ASSERT_EQ(ogg_sync_pageout(&sync, &read), 1);
    EXPECT_EQ(ogg_page_serialno(&read), 1234);
    ogg_stream_state in;
    // The stream must have the page's serial number, because pagein refuses pages of other
    // streams.
    ogg_stream_init(&in, ogg_page_serialno(&read));
    ASSERT_EQ(ogg_stream_pagein(&in, &read), 0);
    ogg_packet got;
    ASSERT_EQ(ogg_stream_packetout(&in, &got), 1);
    // The packet points into the stream's memory, so it is compared before the stream is cleared.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.packet), got.bytes), payload);
    ogg_stream_clear(&in);
    ogg_sync_clear(&sync);
}

// vorbisfile reading from memory through callbacks, as the sound code does.
struct MemoryFile
{
    std::string data;
    // Never larger than the size of the data. Read relies on this when it subtracts the two
    // unsigned values, and Seek refuses positions that would break it.
    size_t position = 0;

    // Behaves like fread: it copies what is left and returns the number of whole items. With 10
    // bytes left, a request for 3 items of 4 bytes copies 10 and returns 2. At the end of the data
    // it returns 0.
    static size_t Read(void* to, size_t size, size_t count, void* source)
    {
        auto* file = static_cast<MemoryFile*>(source);
        const size_t bytes = std::min(size * count, file->data.size() - file->position);
        std::memcpy(to, file->data.data() + file->position, bytes);
        file->position += bytes;
        // An item size of 0 would otherwise divide by zero.
        return size ? bytes / size : 0;
    }
    // Works out the target from the start, the current position or the end, and moves only if the
    // target is inside the data. The very end is allowed. A refused seek returns -1 and leaves the
    // position as it was.
    static int Seek(void* source, ogg_int64_t offset, int whence)
    {
        auto* file = static_cast<MemoryFile*>(source);
        const ogg_int64_t base = whence == SEEK_SET   ? 0
                                 : whence == SEEK_CUR ? static_cast<ogg_int64_t>(file->position)
                                                      : static_cast<ogg_int64_t>(file->data.size());
        const ogg_int64_t to = base + offset;
        if (to < 0 || to > static_cast<ogg_int64_t>(file->data.size()))
            return -1;
        file->position = static_cast<size_t>(to);
        return 0;
    }
    static long Tell(void* source) { return static_cast<long>(static_cast<MemoryFile*>(source)->position); }
};

TEST(Vorbis, ReportsItsVersionAndRejectsDataThatIsNotVorbis)
{
    const char* version = vorbis_version_string();
    ASSERT_NE(version, nullptr);
    EXPECT_NE(std::string(version).find("libVorbis"), std::string::npos) << version;

    vorbis_info info;
    vorbis_info_init(&info);
    EXPECT_EQ(info.channels, 0);
    vorbis_info_clear(&info);

    // The third entry is the close callback. It is null because the memory belongs to the test and
    // there is nothing to close.
    const ov_callbacks callbacks = {&MemoryFile::Read, &MemoryFile::Seek, nullptr, &MemoryFile::Tell};
    // Three ways of not being Vorbis: no data at all, data without any Ogg page, and data that
    // begins with the mark of an Ogg page but has no valid page behind it.
    const std::string inputs[] = {
        std::string(),
        std::string(4096, '\x5a'),
        std::string("OggS") + std::string(200, '\0'),
    };
    for (const std::string& input : inputs)
    {
        MemoryFile file{input};
        OggVorbis_File vf;
        const int result = ov_open_callbacks(&file, &vf, nullptr, 0, callbacks);
        EXPECT_LT(result, 0) << input.size() << " bytes";
        // Only a file that was opened has to be cleared, as a failed open has already released
        // what it had set up.
        if (result == 0)
            ov_clear(&vf);
    }
}

// ---------------------------------------------------------------------------
// libcurl: Schannel for TLS, mail protocols kept, the rest left out.

TEST(Curl, IsBuiltWithSchannelAndTheMailProtocols)
{
    ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    ASSERT_NE(info, nullptr);
    ASSERT_NE(info->ssl_version, nullptr);
    EXPECT_NE(std::string(info->ssl_version).find("Schannel"), std::string::npos) << info->ssl_version;
    // The features are a bit mask, so the bit is tested by itself and other features do not
    // matter.
    EXPECT_TRUE(info->features & CURL_VERSION_SSL);

    std::vector<std::string> protocols;
    // The list of protocols ends with a null pointer and has no count.
    for (const char* const* p = info->protocols; *p; ++p)
        protocols.emplace_back(*p);
    // Demands exactly one entry, so a name listed twice would fail as well.
    auto has = [&](const char* name) { return std::count(protocols.begin(), protocols.end(), name) == 1; };
    for (const char* wanted : {"smtp", "smtps", "http", "https"})
        EXPECT_TRUE(has(wanted)) << wanted;
    for (const char* unwanted : {"ftp", "ldap", "telnet", "file"})
        EXPECT_FALSE(has(unwanted)) << unwanted;
    // Each successful global init is paired with one cleanup, so the next test starts on its own.
    curl_global_cleanup();
}

TEST(Curl, ReportsARefusedConnectionAsAnError)
{
    ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
    CURL* curl = curl_easy_init();
    ASSERT_NE(curl, nullptr);
    // Nothing listens on port 1 of the loopback interface.
    curl_easy_setopt(curl, CURLOPT_URL, "smtp://127.0.0.1:1/");
    // The option is read as a long through a variable argument list, so the suffix on the number
    // is needed. The time is in seconds.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 20L);
    // curl writes its message here during the transfer, so the buffer has to live as long as the
    // handle uses it. It starts out empty in case nothing is written.
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    // A timeout would give a different error code, so this also shows that the refusal itself
    // reached curl.
    EXPECT_EQ(curl_easy_perform(curl), CURLE_COULDNT_CONNECT) << error;
    curl_easy_cleanup(curl);
    curl_global_cleanup();
}

// ---------------------------------------------------------------------------
// TinyXML (with its std::string interface) and pugixml.

const char* const kStringsDocument = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                     "<strings language=\"en\">\n"
                                     "  <string id=\"Greeting\" text=\"Welcome to the shore\"/>\n"
                                     "  <string id=\"Farewell\" text=\"Fair winds &amp; calm seas\"/>\n"
                                     "</strings>\n";
// A child element that is never closed, a tag cut off in the middle and an empty text. Both XML
// libraries have to report an error for each of them.
const char* const kBrokenDocuments[] = {"<strings><string id=\"x\"></strings>", "<strings", ""};

TEST(TinyXml, ReadsAttributesAndReportsBrokenDocuments)
{
    TiXmlDocument doc;
    doc.Parse(kStringsDocument);
    ASSERT_FALSE(doc.Error()) << doc.ErrorDesc();
    const TiXmlElement* root = doc.RootElement();
    ASSERT_NE(root, nullptr);
    // The overload that takes a std::string returns a pointer to the stored value, or null if the
    // attribute is missing.
    const std::string* language = root->Attribute(std::string("language"));
    ASSERT_NE(language, nullptr);
    EXPECT_EQ(*language, "en");
    const TiXmlElement* second = root->FirstChildElement("string")->NextSiblingElement("string");
    ASSERT_NE(second, nullptr);
    // The document has the ampersand written as an entity, so this also checks that the parser
    // decodes it.
    EXPECT_STREQ(second->Attribute("text"), "Fair winds & calm seas");

    for (const char* broken : kBrokenDocuments)
    {
        // Each broken text gets its own document, so an error left by the one before cannot make
        // the check pass.
        TiXmlDocument bad;
        bad.Parse(broken);
        EXPECT_TRUE(bad.Error()) << "'" << broken << "'";
    }
}

TEST(PugiXml, ReadsAttributesAndReportsBrokenDocuments)
{
    pugi::xml_document doc;
    const pugi::xml_parse_result result = doc.load_string(kStringsDocument);
    ASSERT_TRUE(result) << result.description();
    // If nothing matched, pugixml would return an empty node whose attribute reads as an empty
    // string. The comparison below would then fail without a crash.
    const pugi::xml_node farewell = doc.child("strings").find_child_by_attribute("string", "id", "Farewell");
    EXPECT_STREQ(farewell.attribute("text").as_string(), "Fair winds & calm seas");

    for (const char* broken : kBrokenDocuments)
    {
        pugi::xml_document bad;
        EXPECT_FALSE(bad.load_string(broken)) << "'" << broken << "'";
    }
}

// ---------------------------------------------------------------------------
// Header-only libraries of the host, reached through the prefix's hostinc folder.

TEST(HostHeaderLibraries, ParseJsonAndSplitText)
{
    const nlohmann::json meta = nlohmann::json::parse(R"({"blend": "add", "mix": [1, 2, 3]})");
    EXPECT_EQ(meta.at("blend").get<std::string>(), "add");
    EXPECT_EQ(meta.at("mix").size(), 3u);
    // With exceptions turned off by the last argument, broken input gives a discarded value
    // instead of throwing.
    EXPECT_TRUE(nlohmann::json::parse("{\"blend\": ", nullptr, false).is_discarded());

    std::vector<std::string> parts;
    // Neighbouring separators are not merged by default, so the two commas produce an empty part
    // between them.
    boost::algorithm::split(parts, std::string("sand,,palm"), boost::algorithm::is_any_of(","));
    EXPECT_EQ(parts, (std::vector<std::string>{"sand", "", "palm"}));
}

} // namespace
