// A DAW session with both plug-ins, driven for many rounds through the plain VST3 interfaces: the
// host's GUI thread opens, resizes and closes editors, changes buses between activations,
// duplicates tracks (state saved from one instance, loaded into a new one), loads presets,
// switches engines and deletes plug-ins, while two audio threads process every other instance and,
// as Ardour does, re-enable an instance's I/O between two blocks (deactivate, buses, activate) while
// holding the graph's lock, which the GUI thread takes to add and remove tracks. Run under
// AddressSanitizer and ThreadSanitizer; the plug-ins' own message thread (when the host offers no
// run loop, or no editor is open) runs its timers and updates meanwhile. A watchdog turns a hang
// into a failure with every thread's stack.
#include "tests/support/PluginHost.h"
#include "tests/support/Vst3Session.h"
#include "tests/support/Watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#if defined(SORIVANTA_HARMONY_VST3) && defined(SORIVANTA_TUNE_VST3)

namespace
{
using testsupport::vst3::Block;
using testsupport::vst3::Editor;
using testsupport::vst3::HostGui;
using testsupport::vst3::Instance;
using ParamID = Steinberg::Vst::ParamID;

const juce::File harmonyBundle { juce::String (SORIVANTA_HARMONY_VST3) };
const juce::File tuneBundle { juce::String (SORIVANTA_TUNE_VST3) };

// Rounds per session; SORIVANTA_SESSION_ROUNDS asks for a longer run.
int sessionRounds()
{
    if (const char* text = std::getenv ("SORIVANTA_SESSION_ROUNDS"))
        if (const int n = std::atoi (text); n > 0)
            return n;
    return 30;
}

// The session's random choices; SORIVANTA_SESSION_SEED gives another session of the same kind.
unsigned sessionSeed()
{
    if (const char* text = std::getenv ("SORIVANTA_SESSION_SEED"))
        if (const long n = std::atol (text); n > 0)
            return (unsigned) n;
    return 20240611;
}

struct Track
{
    bool harmony = false;
    std::unique_ptr<Instance> instance;
    std::unique_ptr<Editor> editor;
    ParamID engine = Steinberg::Vst::kNoParamId, throat = Steinberg::Vst::kNoParamId,
            voiceRange = Steinberg::Vst::kNoParamId;
    std::vector<int> inputs, outputs;
    int audioThread = 0;
};

// The host's audio graph: each audio thread processes its tracks, block after block. A track
// leaves the graph before the GUI thread deactivates, re-arranges or releases it.
class AudioGraph
{
public:
    static constexpr int numThreads = 2;

    void start()
    {
        for (int t = 0; t < numThreads; ++t)
            threads.emplace_back ([this, t] { run (t); });
    }

    void stop()
    {
        running = false;
        for (auto& t : threads)
            t.join();
        threads.clear();
    }

    void add (Track& track)
    {
        auto& part = parts[(size_t) track.audioThread];
        const std::lock_guard<std::mutex> lock (part.mutex);
        part.tracks.push_back (&track);
    }

    void remove (Track& track)
    {
        auto& part = parts[(size_t) track.audioThread];
        const std::lock_guard<std::mutex> lock (part.mutex);
        part.tracks.erase (std::remove (part.tracks.begin(), part.tracks.end(), &track), part.tracks.end());
    }

    std::atomic<bool> playing { true };
    std::atomic<long> blocks { 0 }, failures { 0 }, reconnects { 0 };

private:
    struct Part
    {
        std::mutex mutex;
        std::vector<Track*> tracks;
    };

    void run (int index)
    {
        std::minstd_rand random ((unsigned) (17 + index));
        long cycle = 0;
        while (running)
        {
            {
                auto& part = parts[(size_t) index];
                const std::lock_guard<std::mutex> lock (part.mutex);
                for (auto* track : part.tracks)
                {
                    Block block;
                    block.numSamples = 1 + (int) (random() % (unsigned) track->instance->maxBlockSize());
                    block.playing = playing;
                    if (cycle % 16 == 0)
                        block.notePitch = 60 + (int) (random() % 12);
                    else if (cycle % 16 == 8)
                        block.notePitch = -1;
                    // Automation the host plays back: the engine now and then.
                    if (cycle % 40 == 20 && track->engine != Steinberg::Vst::kNoParamId)
                        track->instance->automate (track->engine, (double) (random() % 4) / 3.0);
                    if (! track->instance->process (block))
                        ++failures;
                    ++blocks;
                    // Its connections changed: the I/O re-enabled here, under the graph's lock.
                    if ((cycle + (long) (random() % 8)) % 60 == 30)
                    {
                        if (! track->instance->reconnect())
                            ++failures;
                        ++reconnects;
                    }
                }
            }
            ++cycle;
            // A pause as between two hardware buffers, in which the GUI thread can take the graph.
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    std::array<Part, numThreads> parts;
    std::vector<std::thread> threads;
    std::atomic<bool> running { true };
};

struct Figures
{
    int rounds = 0, instancesMade = 0, maxInstances = 0, editorsOpened = 0, resizes = 0, stateLoads = 0,
        busChanges = 0, releases = 0, parameterEdits = 0;
};

class Session
{
public:
    Session (testsupport::RawVst3Module& harmonyModule, testsupport::RawVst3Module& tuneModule, HostGui& hostGui)
        : harmony (harmonyModule), tune (tuneModule), gui (hostGui)
    {
    }

    ~Session() { EXPECT_TRUE (tracks.empty()); }

    // Several instances of both plug-ins, on both audio threads.
    void open (int perPlugin)
    {
        for (int i = 0; i < perPlugin; ++i)
        {
            addTrack (true, nullptr);
            addTrack (false, nullptr);
        }
        graph.start();
    }

    void close()
    {
        graph.stop();
        while (! tracks.empty())
            releaseTrack (0);
        gui.pump (50);
    }

    void playRound()
    {
        ++figures.rounds;
        const auto pick = [this] { return (size_t) (random() % tracks.size()); };

        // Editors: opened (and dragged at once now and then), dragged, closed.
        for (int i = 0; i < 2; ++i)
        {
            auto& t = *tracks[pick()];
            if (t.editor == nullptr)
            {
                closeAnEditorIfMany();
                openEditor (t);
                if (t.editor != nullptr && random() % 2 == 0)
                    dragEditor (t);
            }
            else if (random() % 3 == 0)
                t.editor.reset();
            else
                dragEditor (t);
            gui.pump (5);
        }

        // Engine switches and the controls that move the engine choice, from the GUI.
        for (int i = 0; i < 2; ++i)
        {
            auto& t = *tracks[pick()];
            t.instance->edit (t.engine, (double) (random() % 4) / 3.0);
            t.instance->edit (t.throat, (double) (random() % 100) / 99.0);
            t.instance->edit (t.voiceRange, (double) (random() % 3) / 2.0);
            figures.parameterEdits += 3;
        }
        if (figures.rounds % 5 == 0)
            graph.playing = ! graph.playing;

        // A preset: the state of another instance of the same plug-in, loaded while playing.
        {
            auto& to = *tracks[pick()];
            const auto& from = *tracks[pick()];
            if (from.harmony == to.harmony)
            {
                EXPECT_TRUE (to.instance->loadState (from.instance->componentState()));
                ++figures.stateLoads;
            }
        }
        gui.pump (5);

        // Buses changed between activations.
        rearrangeBuses (*tracks[pick()]);

        // A duplicated track, and a plug-in deleted to make room.
        const auto& original = *tracks[pick()];
        addTrack (original.harmony, &original);
        if (tracks.size() > maxTracks)
            releaseTrack (pick());
        gui.pump (10);
    }

    AudioGraph graph;
    Figures figures;

private:
    void addTrack (bool isHarmony, const Track* duplicateOf)
    {
        auto track = std::make_unique<Track>();
        track->harmony = isHarmony;
        juce::String error;
        track->instance = Instance::create (track->harmony ? harmony : tune, error);
        ASSERT_NE (track->instance, nullptr) << error;
        ++figures.instancesMade;
        track->engine = track->instance->parameterId ("Engine");
        track->throat = track->instance->parameterId ("Throat");
        track->voiceRange = track->instance->parameterId ("Voice Range");
        EXPECT_NE (track->engine, Steinberg::Vst::kNoParamId);
        track->audioThread = (int) (random() % AudioGraph::numThreads);

        if (duplicateOf != nullptr)
        {
            EXPECT_TRUE (track->instance->loadState (duplicateOf->instance->componentState(),
                                                     duplicateOf->instance->controllerState()));
            ++figures.stateLoads;
            track->inputs = duplicateOf->inputs;
            track->outputs = duplicateOf->outputs;
        }
        else
        {
            track->inputs = track->harmony ? std::vector<int> { 1, 0 } : std::vector<int> { 1 };
            track->outputs = { 2 };
        }
        EXPECT_TRUE (track->instance->setBuses (track->inputs, track->outputs));
        EXPECT_TRUE (track->instance->activate (rates[random() % 3], 512));
        graph.add (*track);
        tracks.push_back (std::move (track));
        figures.maxInstances = std::max (figures.maxInstances, (int) tracks.size());
    }

    void releaseTrack (size_t index)
    {
        auto track = std::move (tracks[index]);
        tracks.erase (tracks.begin() + (std::ptrdiff_t) index);
        // Deleting a plug-in with its editor open: the editor goes first, as in hosts.
        track->editor.reset();
        graph.remove (*track);
        track->instance->setReleaseOrder (random() % 2 == 0);
        track->instance.reset();
        ++figures.releases;
    }

    void openEditor (Track& t)
    {
        t.editor = t.instance->openEditor (gui);
        EXPECT_NE (t.editor, nullptr);
        ++figures.editorsOpened;
    }

    // A user keeps a few editors open, not all of them.
    void closeAnEditorIfMany()
    {
        std::vector<Track*> open;
        for (auto& t : tracks)
            if (t->editor != nullptr)
                open.push_back (t.get());
        if (open.size() >= maxOpenEditors)
            open[random() % open.size()]->editor.reset();
    }

    void dragEditor (Track& t)
    {
        const auto now = t.editor->size();
        const double scale = 0.6 + (double) (random() % 160) / 100.0;
        t.editor->dragTo ((int) (now.getWidth() * scale), (int) (now.getHeight() * scale * 0.9));
        ++figures.resizes;
    }

    void rearrangeBuses (Track& t)
    {
        graph.remove (t);
        t.instance->deactivate();
        const int in = 1 + (int) (random() % 2);
        t.inputs = t.harmony ? std::vector<int> { in, (int) (random() % 3) } : std::vector<int> { in };
        EXPECT_TRUE (t.instance->setBuses (t.inputs, t.outputs));
        const bool offline = random() % 4 == 0;
        EXPECT_TRUE (t.instance->activate (rates[random() % 3], 64 << (random() % 4), offline));
        graph.add (t);
        ++figures.busChanges;
    }

    static constexpr size_t maxTracks = 8, maxOpenEditors = 3;
    static constexpr double rates[3] { 44100.0, 48000.0, 96000.0 };

    testsupport::RawVst3Module& harmony;
    testsupport::RawVst3Module& tune;
    HostGui& gui;
    std::vector<std::unique_ptr<Track>> tracks;
    std::minstd_rand random { sessionSeed() };
};

testsupport::RawVst3Module* loadedModule (const juce::File& bundle)
{
    juce::String error;
    auto* module = testsupport::RawVst3Module::shared (bundle, error);
    EXPECT_NE (module, nullptr) << error;
    return module;
}

void runSession (bool hostRunLoop)
{
    auto* harmony = loadedModule (harmonyBundle);
    auto* tune = loadedModule (tuneBundle);
    ASSERT_TRUE (harmony != nullptr && tune != nullptr);

    HostGui gui (hostRunLoop);
    // Editors are half of what the session does.
    ASSERT_TRUE (gui.hasDisplay()) << "no X display: run under xvfb-run";
    const testsupport::Watchdog watchdog (std::chrono::seconds (420), hostRunLoop ? "session, host run loop"
                                                                                  : "session, plug-in message thread");
    const auto started = std::chrono::steady_clock::now();
    {
        Session session (*harmony, *tune, gui);
        session.open (2);
        const int rounds = sessionRounds();
        for (int r = 0; r < rounds && ! ::testing::Test::HasFatalFailure(); ++r)
            session.playRound();
        session.close();

        const auto& f = session.figures;
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        std::printf ("session (%s): %d rounds, %d instances made (up to %d at once), %d editors opened, %d resizes, "
                     "%d state loads, %d bus changes, %d releases, %d parameter edits, %ld blocks and %ld "
                     "re-enabled I/O on %d audio threads, %.1f s\n",
                     hostRunLoop ? "host run loop" : "plug-in message thread", f.rounds, f.instancesMade,
                     f.maxInstances, f.editorsOpened, f.resizes, f.stateLoads, f.busChanges, f.releases,
                     f.parameterEdits, session.graph.blocks.load(), session.graph.reconnects.load(),
                     AudioGraph::numThreads, seconds);

        EXPECT_EQ (session.graph.failures.load(), 0);
        EXPECT_GT (session.graph.blocks.load(), (long) rounds);
        EXPECT_GT (session.graph.reconnects.load(), 0);
        EXPECT_GT (f.editorsOpened, rounds / 2);
    }
}
} // namespace

// Editors get their descriptors served on the host's GUI thread once attached; with no editor
// open, the plug-ins' own message thread runs meanwhile.
TEST (DawSession, HostWithRunLoop) { runSession (true); }

// A host that offers no run loop: the plug-ins' own message thread runs throughout.
TEST (DawSession, HostWithoutRunLoop) { runSession (false); }

#else
TEST (DawSession, NeedsTheBuiltDeliverables) { GTEST_SKIP() << "plug-ins not built"; }
#endif
