/*
 * Gives tests two ways into a built VST3 bundle, plus a few probes of the running process.
 * loadVst3 goes through the framework's VST3PluginFormat. ownParameters, findParameter,
 * vst3HostState and vst3PluginState then work on the AudioPluginInstance it returns, while
 * pumpMessages and waitFor let asynchronous work settle. RawVst3Module opens the bundle's binary
 * itself with dlopen and the VST3 entry points, keeps the factory, and hands out RawVst3Effect
 * objects whose component and processor are held as void pointers and cast back by small helpers.
 * An effect is negotiated and started before process is called, and its interfaces come from the
 * module's library, so it must be gone before that library is closed.
 */
#include "tests/support/PluginHost.h"
#include "tests/support/Vst3Plain.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>

namespace testsupport
{
std::vector<int> pluginMessageThreads()
{
    std::vector<int> threads;
    // Each entry of /proc/self/task is one thread of this process, named by its kernel thread id;
    // atoi turns that directory name into the id returned.
    if (auto* dir = opendir ("/proc/self/task"))
    {
        while (auto* entry = readdir (dir))
        {
            std::ifstream comm (std::string ("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            // The kernel keeps at most 15 characters of a thread name in comm, and "JUCE Plugin
            // Msg" is exactly 15, so the whole name is compared.
            if (std::getline (comm, name) && name == "JUCE Plugin Msg")
                threads.push_back (std::atoi (entry->d_name));
        }
        closedir (dir);
    }
    return threads;
}

long voluntarySwitches (int threadId)
{
    // A status line reads like "voluntary_ctxt_switches:\t42"; atol skips the whitespace after the
    // colon and gives 42. The result is -1 when the file cannot be read, as for a thread that has
    // ended, or when the line is absent.
    std::ifstream status ("/proc/self/task/" + std::to_string (threadId) + "/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind ("voluntary_ctxt_switches:", 0) == 0)
            return std::atol (line.c_str() + line.find (':') + 1);
    return -1;
}

LoadedPlugin loadVst3 (const juce::String& bundlePath, double sampleRate, int blockSize)
{
    LoadedPlugin loaded;
    // Checked before asking the format, so a missing bundle is reported as such rather than as "0
    // plug-in classes".
    if (! juce::File (bundlePath).isDirectory())
    {
        loaded.error = "no bundle at " + bundlePath;
        return loaded;
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundlePath);
    // Both zero and several classes are refused, with the count in the message.
    if (types.size() != 1)
    {
        loaded.error = juce::String (types.size()) + " plug-in classes in " + bundlePath;
        return loaded;
    }

    // The description is copied because `types` owns its entries and is destroyed on return; on
    // failure createInstanceFromDescription writes its own message into loaded.error.
    loaded.description = std::make_unique<juce::PluginDescription> (*types[0]);
    loaded.instance = format.createInstanceFromDescription (*types[0], sampleRate, blockSize, loaded.error);
    return loaded;
}

juce::Array<juce::AudioProcessorParameter*> ownParameters (juce::AudioPluginInstance& plugin)
{
    juce::Array<juce::AudioProcessorParameter*> list;
    // The bypass parameter is recognised by pointer and the emulated controller parameters by
    // their name prefix; getName (100) asks for names of up to 100 characters.
    for (auto* p : plugin.getParameters())
        if (p != plugin.getBypassParameter() && ! p->getName (100).startsWith ("MIDI CC"))
            list.add (p);
    return list;
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    // Only own parameters are searched, so bypass and "MIDI CC" parameters are never returned;
    // with duplicate names the first in order wins, and null means no match.
    for (auto* p : ownParameters (plugin))
        if (p->getName (100) == name)
            return p;
    return nullptr;
}

void pumpMessages (int milliseconds)
{
    // Dispatches messages and timers on the calling thread for about that long, then returns even
    // if nothing arrived.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

bool waitFor (std::function<bool()> condition, int timeoutMs, int pollMs)
{
    // The condition is tested before any sleep, so one that already holds returns true at once;
    // with timeoutMs 1000 and pollMs 50 it is tested about 21 times before false.
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > until)
            return false;
        juce::Thread::sleep (pollMs);
    }
    return true;
}

juce::MemoryBlock vst3HostState (const juce::MemoryBlock& pluginState)
{
    // The framework's host reads
    // <VST3PluginState><IComponent>base64</IComponent></VST3PluginState>, which copyXmlToBinary
    // packs into its binary form.
    juce::XmlElement head ("VST3PluginState");
    head.createNewChildElement ("IComponent")->addTextElement (pluginState.toBase64Encoding());
    juce::MemoryBlock wrapped;
    juce::AudioProcessor::copyXmlToBinary (head, wrapped);
    return wrapped;
}

juce::MemoryBlock vst3PluginState (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock wrapped, state;
    // The reverse of vst3HostState: an empty block comes back when the host state holds no
    // readable XML or no IComponent child; trim drops whitespace around the base64 text.
    instance.getStateInformation (wrapped);
    if (auto head = juce::AudioProcessor::getXmlFromBinary (wrapped.getData(), (int) wrapped.getSize()))
        if (auto* component = head->getChildByName ("IComponent"))
            state.fromBase64Encoding (component->getAllSubText().trim());
    return state;
}
} // namespace testsupport

// ---------------------------------------------------------------------------------------------
// Plain VST3 hosting

namespace testsupport
{
namespace
{
using namespace Steinberg;

// The header stores the interfaces as void*; these casts give back the types they were created as.
IPluginFactory* factoryOf (void* p) { return static_cast<IPluginFactory*> (p); }
Vst::IComponent* componentOf (void* p) { return static_cast<Vst::IComponent*> (p); }
Vst::IAudioProcessor* processorOf (void* p) { return static_cast<Vst::IAudioProcessor*> (p); }
} // namespace

juce::File vst3Binary (const juce::File& bundle)
{
    // Only the 64-bit x86 Linux binary is looked for: Gain.vst3 gives
    // Gain.vst3/Contents/x86_64-linux/Gain.so.
    return bundle.getChildFile ("Contents").getChildFile ("x86_64-linux")
        .getChildFile (bundle.getFileNameWithoutExtension() + ".so");
}

std::vector<std::string> exportedSymbols (const juce::File& binary)
{
    std::vector<std::string> names;
    juce::MemoryBlock image;
    // The whole file is read; a file shorter than an ELF header, not ELF, not 64-bit, or whose
    // section headers run past its end yields an empty list.
    if (! binary.loadFileAsData (image) || image.getSize() < sizeof (Elf64_Ehdr))
        return names;

    const auto* base = static_cast<const char*> (image.getData());
    const auto size = image.getSize();
    const auto* header = reinterpret_cast<const Elf64_Ehdr*> (base);
    if (std::memcmp (header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64
        || header->e_shoff + (size_t) header->e_shnum * sizeof (Elf64_Shdr) > size)
        return names;

    const auto* sections = reinterpret_cast<const Elf64_Shdr*> (base + header->e_shoff);
    const Elf64_Shdr* dynsym = nullptr;
    const Elf64_Shdr* versym = nullptr;
    std::vector<Elf64_Half> neededVersions;
    // One pass over the section headers finds the dynamic symbol table, its version table and the
    // version requirements; the last section of each type wins.
    for (int i = 0; i < header->e_shnum; ++i)
    {
        const auto& section = sections[i];
        if (section.sh_type == SHT_DYNSYM)
            dynsym = &section;
        else if (section.sh_type == SHT_GNU_versym)
            versym = &section;
        else if (section.sh_type == SHT_GNU_verneed)
        {
            // Versions this binary takes from other libraries.
            auto offset = section.sh_offset;
            // sh_info counts the Verneed records, one per library; each chains vn_cnt Vernaux
            // records through vna_next, and vna_other is the index that versym entries use for
            // that requirement. vn_aux and vn_next are offsets from the current record.
            for (Elf64_Word n = 0; n < section.sh_info; ++n)
            {
                const auto* need = reinterpret_cast<const Elf64_Verneed*> (base + offset);
                auto auxOffset = offset + need->vn_aux;
                for (Elf64_Half a = 0; a < need->vn_cnt; ++a)
                {
                    const auto* aux = reinterpret_cast<const Elf64_Vernaux*> (base + auxOffset);
                    neededVersions.push_back (aux->vna_other);
                    auxOffset += aux->vna_next;
                }
                offset += need->vn_next;
            }
        }
    }
    // sh_link names the string table the symbol names live in; without a dynamic symbol table
    // nothing is exported.
    if (dynsym == nullptr || dynsym->sh_link >= header->e_shnum)
        return names;

    const auto& strtab = sections[dynsym->sh_link];
    const auto count = dynsym->sh_size / sizeof (Elf64_Sym);
    const auto* symbols = reinterpret_cast<const Elf64_Sym*> (base + dynsym->sh_offset);
    const auto* versions = versym != nullptr ? reinterpret_cast<const Elf64_Half*> (base + versym->sh_offset) : nullptr;

    // Index 0 of an ELF symbol table is the reserved null symbol, so the loop starts at 1.
    for (size_t i = 1; i < count; ++i)
    {
        const auto& s = symbols[i];
        const auto binding = ELF64_ST_BIND (s.st_info);
        // Undefined symbols are imports, and local bindings are not visible to the linker; both
        // are skipped.
        if (s.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE))
            continue;
        // An executable's copy of a library's data carries that library's version.
        if (versions != nullptr
            && std::find (neededVersions.begin(), neededVersions.end(), (Elf64_Half) (versions[i] & 0x7fff))
                   != neededVersions.end())
            continue;
        // st_name is an offset into the string table section.
        names.emplace_back (base + strtab.sh_offset + s.st_name);
    }
    return names;
}

std::unique_ptr<RawVst3Module> RawVst3Module::open (const juce::File& bundle, juce::String& error)
{
    const auto binary = vst3Binary (bundle);
    if (! binary.existsAsFile())
    {
        error = "no plug-in binary at " + binary.getFullPathName();
        return nullptr;
    }

    std::unique_ptr<RawVst3Module> module (new RawVst3Module());
    // RTLD_NOW resolves every symbol at load time, so a missing one fails here rather than on
    // first call.
    module->library = dlopen (binary.getFullPathName().toRawUTF8(), RTLD_LOCAL | RTLD_NOW);
    if (module->library == nullptr)
    {
        error = "dlopen failed: " + juce::String (dlerror());
        return nullptr;
    }

    using EntryProc = bool (*) (void*);
    auto entry = reinterpret_cast<EntryProc> (dlsym (module->library, "ModuleEntry"));
    auto getFactory = reinterpret_cast<GetFactoryProc> (dlsym (module->library, "GetPluginFactory"));
    // ModuleEntry gets the library handle and returns false on failure. The library is closed here
    // and the handle nulled, so the destructor does not call ModuleExit for a module whose entry
    // never succeeded.
    if (entry == nullptr || getFactory == nullptr || ! entry (module->library))
    {
        error = "no VST3 entry points in " + binary.getFullPathName();
        dlclose (module->library);
        module->library = nullptr;
        return nullptr;
    }

    module->factory = getFactory();
    if (module->factory == nullptr)
    {
        // Returning null destroys the module, whose destructor runs ModuleExit and dlclose because
        // the library is set.
        error = "no plug-in factory in " + binary.getFullPathName();
        return nullptr;
    }
    return module;
}

namespace
{
std::map<juce::String, std::unique_ptr<RawVst3Module>>& sharedModules()
{
    static std::map<juce::String, std::unique_ptr<RawVst3Module>> modules;
    return modules;
}
} // namespace

RawVst3Module* RawVst3Module::shared (const juce::File& bundle, juce::String& error)
{
    // operator[] inserts an empty slot for a new path. A failed open leaves it null, so a later
    // call tries again and sets error again. Once opened, a path's module is reused and `error` is
    // left untouched.
    auto& module = sharedModules()[bundle.getFullPathName()];
    if (module == nullptr)
        module = open (bundle, error);
    return module.get();
}

// Clearing destroys every module (factory release, ModuleExit, dlclose) now rather than at static
// destruction; pointers from shared are left dangling.
void RawVst3Module::closeShared() { sharedModules().clear(); }

RawVst3Module::~RawVst3Module()
{
    // The factory is released while the library is still loaded, then ModuleExit runs, then
    // dlclose; any other order would call into unloaded code.
    if (factory != nullptr)
        factoryOf (factory)->release();
    if (library != nullptr)
    {
        using ExitProc = bool (*)();
        if (auto exit = reinterpret_cast<ExitProc> (dlsym (library, "ModuleExit")))
            exit();
        dlclose (library);
    }
}

std::unique_ptr<RawVst3Effect> RawVst3Module::createEffect()
{
    auto* f = factoryOf (factory);
    // The first class whose category is kVstAudioEffectClass is used; if creating it fails, null
    // is returned without trying later classes.
    for (int32 i = 0; i < f->countClasses(); ++i)
    {
        PClassInfo info;
        if (f->getClassInfo (i, &info) != kResultOk || std::strcmp (info.category, kVstAudioEffectClass) != 0)
            continue;

        void* obj = nullptr;
        if (f->createInstance (info.cid, Vst::IComponent::iid, &obj) != kResultOk || obj == nullptr)
            return nullptr;

        std::unique_ptr<RawVst3Effect> effect (new RawVst3Effect());
        effect->component = obj;
        auto* component = componentOf (obj);
        // Initialised with no host context. On failure, returning destroys the effect, which
        // terminates and releases the component. queryInterface adds a reference to the processor
        // that the destructor releases.
        if (component->initialize (nullptr) != kResultOk
            || component->queryInterface (Vst::IAudioProcessor::iid, &effect->processor) != kResultOk)
            return nullptr;
        return effect;
    }
    return nullptr;
}

RawVst3Effect::~RawVst3Effect()
{
    // Processing is switched off before any interface goes; the processor reference is dropped
    // before the component is terminated and released.
    stop();
    if (processor != nullptr)
        processorOf (processor)->release();
    if (component != nullptr)
    {
        componentOf (component)->terminate();
        componentOf (component)->release();
    }
}

int RawVst3Effect::audioBusCount (bool input) const
{
    // Counts audio buses only; event buses are not included.
    return componentOf (component)->getBusCount (Vst::kAudio, input ? Vst::kInput : Vst::kOutput);
}

bool RawVst3Effect::negotiate (const std::vector<int>& inputChannels, const std::vector<int>& outputChannels)
{
    return vst3::setBuses (*componentOf (component), *processorOf (processor), inputChannels, outputChannels);
}

std::vector<int> RawVst3Effect::arrangement (bool input) const
{
    return vst3::busChannels (*componentOf (component), *processorOf (processor), input);
}

bool RawVst3Effect::start (double sampleRate, int maxBlockSize)
{
    // Fields in order: process mode, 32-bit samples (matching process), maximum samples per block,
    // sample rate.
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxBlockSize, sampleRate };
    // On failure `active` stays false, so stop and the destructor do nothing; the result of
    // setProcessing is not checked.
    if (processorOf (processor)->setupProcessing (setup) != kResultOk
        || componentOf (component)->setActive (true) != kResultOk)
        return false;
    active = true;
    processorOf (processor)->setProcessing (true);
    return true;
}

void RawVst3Effect::stop()
{
    // Repeated calls, and the destructor's call after an explicit stop, do nothing.
    if (! active)
        return;
    processorOf (processor)->setProcessing (false);
    componentOf (component)->setActive (false);
    active = false;
}

bool RawVst3Effect::process (const std::vector<std::vector<float*>>& inputs,
                             const std::vector<std::vector<float*>>& outputs, int numSamples)
{
    // AudioBusBuffers only point at channel arrays, so each bus's list is copied here to live
    // through the call. reserve fixes the capacity, so no push_back reallocates and moves lists
    // whose data() was already taken.
    std::vector<std::vector<float*>> channelLists;
    channelLists.reserve (inputs.size() + outputs.size());
    std::vector<Vst::AudioBusBuffers> ins (inputs.size()), outs (outputs.size());

    const auto fill = [&] (const std::vector<std::vector<float*>>& from, std::vector<Vst::AudioBusBuffers>& to)
    {
        for (size_t i = 0; i < from.size(); ++i)
        {
            channelLists.push_back (from[i]);
            to[i].numChannels = (int32) from[i].size();
            // An empty list gives numChannels 0 and a null channel pointer.
            to[i].channelBuffers32 = channelLists.back().empty() ? nullptr : channelLists.back().data();
        }
    };
    fill (inputs, ins);
    fill (outputs, outs);

    // Beyond what is set here, no parameter changes, events or process context are passed.
    Vst::ProcessData data;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = numSamples;
    data.numInputs = (int32) ins.size();
    data.numOutputs = (int32) outs.size();
    data.inputs = ins.empty() ? nullptr : ins.data();
    data.outputs = outs.empty() ? nullptr : outs.data();
    return processorOf (processor)->process (data) == kResultOk;
}
} // namespace testsupport
