/*
 * Checks the plug-in from the outside: its descriptor, when it agrees to load, how a run picks its
 * loaders, what the run report says, and what loading and unloading leave behind. A run calls
 * loaders through the global table plugin_loaders, so the dispatch tests put recording fakes there
 * while others call the real entries. Much of the state is global, including the message stream,
 * guards, wait boxes, session and translator, so the fixtures and tests put back what they change.
 */
#include "plugin/entry/plugin_entry.h"
#include "plugin/glue/target_database.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "dia/state/import_notes.h"
#include "dia/state/loader_state.h"
#include "plugin/glue/message_stream.h"
#include "plugin/glue/se_exception.h"
#include "plugin/glue/wait_box.h"
#include "plugin_fixture.h"
#include "win32/com.h"
#include "win32/modules.h"
#include "win32/seh.h"

namespace {

using strings = std::vector<std::string>;

TEST_F(PluginTest, DescriptorFields) {
  EXPECT_EQ(plugin_descriptor.version, 75);
  EXPECT_EQ(plugin_descriptor.flags, 0x19);
  EXPECT_EQ(plugin_descriptor.init, &plugin_init);
  EXPECT_EQ(plugin_descriptor.term, nullptr);
  EXPECT_EQ(plugin_descriptor.run, &plugin_run);
  EXPECT_STREQ(plugin_descriptor.comment, "Load debug information from a PDB file");
  EXPECT_STREQ(plugin_descriptor.wanted_name, "Load PDB file (DbgHelp 4.1+)");
  EXPECT_EQ(plugin_descriptor.wanted_hotkey, nullptr);
  // Searching backwards from position 0 can only match at the start, so this compares the
  // beginning of the help text alone.
  EXPECT_EQ(std::string(plugin_descriptor.help).rfind("PDB file loader\n\n", 0), 0u);
}

// Two conditions decide: the option must not be the whole word "off" in any letter case, and the
// processor must be supported. "offx" does not count as off, and "on" does not override an
// unsupported processor.
TEST_F(PluginTest, InitByOptionAndProcessor) {
  struct Case {
    const char* option;
    uint32_t processor;
    int32_t init;
  };
  const Case cases[] = {
      {"OFF", 0, 0}, {"Off", 0, 0}, {"oFf", 31, 0}, {"off", 1, 0},  // "off" in any case wins
      {"", 0, 1},    {"offx", 0, 1}, {"on", 0, 1},                    // anything else: the processor
      {nullptr, 0, 1}, {nullptr, 1, 0}, {nullptr, 37, 1}, {nullptr, 38, 0},
  };
  for (const Case& c : cases) {
    // Options outlast a row, so they are cleared for the rows that test a missing option.
    zelk::ui::clear_plugin_options();
    if (c.option) zelk::ui::set_plugin_option("pdb", c.option);
    host_processor.id = c.processor;
    EXPECT_EQ(plugin_init(), c.init) << (c.option ? c.option : "(none)") << " processor " << c.processor;
  }
}

// Maps the host's processor number to the machine code of PE headers, with 0 for processors that
// have none. The last row makes sure that a number far outside the known range gives 0 too.
TEST_F(PluginTest, MachineTypes) {
  const std::pair<uint32_t, uint32_t> table[] = {{0, 0x14C}, {12, 0x266}, {13, 0x1C0}, {15, 0x1F0}, {18, 0x1A2},
                                                 {24, 0x184}, {27, 0x520}, {31, 0x200}, {37, 0x9041}, {1, 0},
                                                 {36, 0},     {38, 0},     {0xFFFFFFFF, 0}};
  for (auto [processor, machine] : table) {
    host_processor.id = processor;
    EXPECT_EQ(target_machine_type(), machine) << processor;
  }
}

// Loaders that record their calls and answer from the test's table.
strings loader_calls;
// Set by the tests before a run and read by the fakes below. A negative answer means the loader
// failed.
int32_t dia_answer = 0, imagehlp_answer = -6;
bool dia_writes = false, imagehlp_writes = false;  // the loader begins writing before its answer
bool dia_damaged = false;                           // DIA's PDB is damaged: it goes in only in part

// The flag goes into the recorded name, so a test sees both which loader ran and in which mode.
// The damage note is assigned on each call, so one case does not carry over to the next.
int32_t fake_dia_own(bool automatic) {
  loader_calls.push_back(automatic ? "DIA::LoadOwn(true)" : "DIA::LoadOwn(false)");
  if (dia_writes) note_writing_began();
  import_notes.damaged = dia_damaged;
  return dia_answer;
}
// Unlike the own-PDB fake this one never notes a write, yet an answer of 1 must still be reported
// as a partial import.
int32_t fake_dia_foreign() {
  loader_calls.push_back("DIA::LoadForeign");
  import_notes.damaged = dia_damaged;
  return dia_answer;
}
// Notes the write before answering, so a test can stage a failure in the middle of an import.
int32_t fake_imagehlp_own(bool ask) {
  loader_calls.push_back(ask ? "ImageHlp::LoadOwn(true)" : "ImageHlp::LoadOwn(false)");
  if (imagehlp_writes) note_writing_began();
  return imagehlp_answer;
}
// Has no settings: its answer is a failure in each test.
int32_t fake_imagehlp_foreign() {
  loader_calls.push_back("ImageHlp::LoadForeign");
  return -6;
}

class RunDispatch : public PluginTest {
protected:
  void SetUp() override {
    PluginTest::SetUp();
    saved_ = plugin_loaders;
    // The order matters, as the entries are filled by position: DIA own and foreign, then ImageHlp
    // own and foreign.
    plugin_loaders = {fake_dia_own, fake_dia_foreign, fake_imagehlp_own, fake_imagehlp_foreign};
  }
  void TearDown() override {
    // The real loaders must be back before the base class shuts down and before other tests run.
    plugin_loaders = saved_;
    PluginTest::TearDown();
  }
  plugin_loaders_t saved_{};
};

// Parameter 0 loads the program's own PDB interactively, 1 does so automatically and 2 loads a
// foreign one. The second loader gets the same mode as the first. Positive answers such as 1 and 2
// end the run just as success does; only a negative one leads to ImageHlp.
TEST_F(RunDispatch, FallsBackOnNegativeResultsOnly) {
  struct Case {
    int32_t parameter, dia;
    strings calls;
  };
  const Case cases[] = {
      {0, 0, {"DIA::LoadOwn(false)"}},
      {0, 1, {"DIA::LoadOwn(false)"}},
      {0, 2, {"DIA::LoadOwn(false)"}},
      {0, -1, {"DIA::LoadOwn(false)", "ImageHlp::LoadOwn(false)"}},
      {1, -4, {"DIA::LoadOwn(true)", "ImageHlp::LoadOwn(true)"}},
      {1, 2, {"DIA::LoadOwn(true)"}},
      {2, 0, {"DIA::LoadForeign"}},
      {2, 1, {"DIA::LoadForeign"}},
      {2, -7, {"DIA::LoadForeign", "ImageHlp::LoadForeign"}},
  };
  for (const Case& c : cases) {
    zelk::ui::reset();
    loader_calls.clear();
    dia_answer = c.dia;
    plugin_run(c.parameter);
    EXPECT_EQ(loader_calls, c.calls) << "run(" << c.parameter << ") with DIA answering " << c.dia;
    EXPECT_TRUE(zelk::ui::warnings().empty());
  }
}

// What the run report says follows what was written, not the sign of the loader's result: a
// road that ends before its first write imported nothing, one that fails after it imported part.
TEST_F(RunDispatch, ReportSaysWhetherPartWasWritten) {
  // The damaged flag has a default, so only the row that needs it names it.
  struct Case {
    int32_t parameter, dia;
    bool dia_writes;
    int32_t imagehlp;
    bool imagehlp_writes;
    int32_t status;
    bool damaged = false;
  };
  // Writing by either loader counts. In the fourth row DIA fails before any write, then DbgHelp
  // writes and fails, which makes the import partial. In the fifth DIA has written before failing,
  // and the fallback's failure must not wipe that out.
  const Case cases[] = {
      {0, 0, true, -6, false, HOST_RUN_DONE},
      {0, 1, false, -6, false, HOST_RUN_NOTHING},  // no image base: nothing was written
      {0, 1, true, -6, false, HOST_RUN_PARTIAL},
      {0, -4, false, -1, true, HOST_RUN_PARTIAL},  // DbgHelp's types written, then a failure
      {1, -4, true, -4, false, HOST_RUN_PARTIAL},
      {0, -4, false, -4, false, HOST_RUN_NOTHING},
      {2, 1, false, -6, false, HOST_RUN_PARTIAL},
      // A damaged PDB read to its end still went in only in part.
      {0, 0, true, -6, false, HOST_RUN_PARTIAL, true},
  };
  for (const Case& c : cases) {
    zelk::ui::reset();
    // The report outlasts a run, so an old status could otherwise pass for the new one.
    zelk::clear_run_report();
    dia_answer = c.dia;
    dia_writes = c.dia_writes;
    imagehlp_answer = c.imagehlp;
    imagehlp_writes = c.imagehlp_writes;
    dia_damaged = c.damaged;
    plugin_run(c.parameter);
    EXPECT_EQ(zelk::run_report().status, c.status)
        << "run(" << c.parameter << "), DIA " << c.dia << ", DbgHelp " << c.imagehlp << ": " << zelk::run_report().text;
  }
  // The fixture restores only the loader table, so these globals go back to their defaults here.
  dia_answer = 0;
  dia_writes = imagehlp_writes = dia_damaged = false;
  imagehlp_answer = -6;
}

// Values just above and below the valid range and the largest one. The request count shows that
// the warning is the only thing sent to the host.
TEST_F(RunDispatch, UnsupportedParameterWarnsOnceAndCallsNoLoader) {
  for (int32_t parameter : {3, -1, 0x7FFFFFFF}) {
    zelk::ui::reset();
    loader_calls.clear();
    plugin_run(parameter);
    EXPECT_TRUE(loader_calls.empty());
    EXPECT_EQ(zelk::ui::warnings(), strings{"[PDB] " + std::to_string(parameter) + ": unsupported parameter"});
    EXPECT_EQ(zelk::ui::requests().size(), 1u);
  }
}

TEST_F(RunDispatch, ClearsAStreamThatAnEarlierFailureTurnedBad) {
  // A bad stream drops all output, so without clearing it at the start of a run one failed print
  // would silence later runs as well.
  message_stream.setstate(std::ios::badbit);
  plugin_run(0);
  message_stream << "[PDB] line\n";
  EXPECT_EQ(zelk::ui::message_log(), "[PDB] line\n");
}

// The loaders of this build with the DIA engine switched off, as zelk --no-dia does.
class NoDiaEngine : public PluginTest {
protected:
  void SetUp() override {
    PluginTest::SetUp();
    // These switches are global, so TearDown turns each of them back on.
    com_set_class_disabled(dia_source, true);
    // Without DIA the run falls back to DbgHelp; with neither library its loaders end at once.
    win32_set_library_disabled("DbgHelp.dll", true);
    win32_set_library_disabled("ImageHlp.dll", true);
  }
  void TearDown() override {
    win32_set_library_disabled("DbgHelp.dll", false);
    win32_set_library_disabled("ImageHlp.dll", false);
    com_set_class_disabled(dia_source, false);
    PluginTest::TearDown();
  }
  static constexpr CLSID dia_source = {0xE60AFBEE, 0x502D, 0x46AE, {0x85, 0x8F, 0x82, 0x72, 0xA0, 0x9B, 0xD7, 0x07}};
};

// The automatic call comes first because it must leave the warning list empty; the two later DIA
// calls then add one warning each. The ImageHlp loaders fail without a message, so the count stays
// at two.
TEST_F(NoDiaEngine, LoadersEndWithMinusSix) {
  EXPECT_EQ(plugin_loaders.dia_load_own(true), -6);
  EXPECT_TRUE(zelk::ui::warnings().empty());  // automatic mode reports no missing data source
  EXPECT_EQ(plugin_loaders.dia_load_own(false), -6);
  EXPECT_EQ(plugin_loaders.dia_load_foreign(), -6);
  EXPECT_EQ(zelk::ui::warnings(),
            (strings{"IDiaDataSource::CoCreateInstance error 80040154 (Class not registered)",
                     "CoCreateInstance error 80040154 (Class not registered)"}));
  EXPECT_EQ(plugin_loaders.imagehlp_load_own(false), -6);
  EXPECT_EQ(plugin_loaders.imagehlp_load_foreign(), -6);
  EXPECT_EQ(zelk::ui::warnings().size(), 2u);
}

// Leaves an open wait box and a used guard behind, then runs a loader that fails at once. Its
// clean-up must run on this early way out too, or the next run would find stale state.
TEST_F(NoDiaEngine, LoaderCleanUpClosesWaitBoxesAndEmptiesGuards) {
  show_wait_box(wait_box_depth, "PDB plugin is running");
  type_name_guard.insert("Outer");
  EXPECT_EQ(plugin_loaders.dia_load_own(true), -6);
  EXPECT_EQ(wait_box_depth, 0u);
  EXPECT_TRUE(zelk::ui::wait_boxes().empty());
  EXPECT_TRUE(type_name_guard.empty());
}

class DefaultTypeLibrary : public PluginTest {
protected:
  // Stores a made-up header under the node the plug-in reads. The subsystem takes two bytes at
  // offset 92, hence the minimum of 94. Size 0 creates the node without a value, which is a
  // different case from no node at all.
  static void store_header(size_t size, uint16_t subsystem) {
    std::vector<uint8_t> header(size, 0);
    if (size >= 94) std::memcpy(&header[92], &subsystem, sizeof subsystem);
    node_id_t node = NO_NODE;
    host_node_by_name(&node, "$ PE header", 0, 1);
    ASSERT_NE(node, NO_NODE);
    if (size) {
      ASSERT_TRUE(host_node_set_node_value(node, header.data(), header.size()));
    }
  }
  // Looks for the library in the text dump of the database, so it checks the effect and not a
  // return value.
  static bool vc6win_loaded() { return dump_text().find("library vc6win") != std::string::npos; }
};

TEST_F(DefaultTypeLibrary, LoadedForX86UnlessTheHeaderSaysNative) {
  load_default_type_library();
  EXPECT_TRUE(vc6win_loaded()) << "no header stored";

  // A fresh database drops the library and the node of the case before, so each case starts from
  // nothing.
  zelk::new_database();
  store_header(0, 0);
  load_default_type_library();
  EXPECT_TRUE(vc6win_loaded()) << "node without a value";

  zelk::new_database();
  store_header(248, 2);
  load_default_type_library();
  EXPECT_TRUE(vc6win_loaded()) << "GUI subsystem";

  zelk::new_database();
  store_header(248, 1);
  load_default_type_library();
  EXPECT_FALSE(vc6win_loaded()) << "native subsystem";

  zelk::new_database();
  // 100 bytes do contain the subsystem, and it says GUI, so the refusal comes from the header
  // being incomplete.
  store_header(100, 2);
  load_default_type_library();
  EXPECT_FALSE(vc6win_loaded()) << "partial header";

  zelk::new_database();
  host_processor.id = 13;
  load_default_type_library();
  EXPECT_FALSE(vc6win_loaded()) << "not x86";
}

// A COM object that counts its releases.
struct counted_session : IUnknown {
  int releases = 0;
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  // Counts without deleting, because the object lives on the test's stack.
  ULONG Release() override { return static_cast<ULONG>(++releases); }
};

// Does nothing; the test needs only its address to recognise it later.
void some_translator(unsigned int, EXCEPTION_POINTERS*) {}

// Setting a translator returns the one before, so the current one is read by setting null and
// putting the result back at once.
_se_translator_function current_translator() {
  _se_translator_function current = _set_se_translator(nullptr);
  _set_se_translator(current);
  return current;
}

// The fixture has already loaded the plug-in, so it is unloaded first. The test's translator has
// to be in place before the next load for the plug-in to find it and hand it back on unloading.
TEST_F(PluginTest, UnloadClosesBoxesReleasesTheSessionAndGivesTheTranslatorBack) {
  unload();
  _set_se_translator(some_translator);
  load();
  EXPECT_EQ(current_translator(), &se_exception::se_translator);
  // Boxes nest and the depth counts them, so unloading must send three hide requests.
  for (int i = 0; i < 3; ++i) show_wait_box(wait_box_depth, "box %i", i);
  counted_session session;
  // The cast is good only for the IUnknown methods; calling one of the session's own would go past
  // the end of this object's table.
  dia_session = reinterpret_cast<IDiaSession*>(static_cast<IUnknown*>(&session));
  // Drops the requests made by showing the boxes, leaving those of the unload.
  zelk::ui::reset();

  unload();
  EXPECT_EQ(session.releases, 1);
  EXPECT_EQ(zelk::ui::requests_of(HOST_UI_MESSAGE_BOX, HOST_BOX_HIDE_WAIT).size(), 3u);
  EXPECT_EQ(wait_box_depth, 0u);
  EXPECT_EQ(current_translator(), &some_translator);
  // Removes the test's translator so that the second load starts without one.
  _set_se_translator(nullptr);

  load();
  // Unloading must have cleared the pointer along with the release, or the second unload would
  // release the same object again.
  EXPECT_EQ(dia_session, nullptr);
  zelk::ui::reset();
  unload();
  EXPECT_TRUE(zelk::ui::requests().empty()) << "nothing to close, nothing to release";
}

} // namespace
