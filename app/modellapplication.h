// The object of one model run: builds the settings object and every module,
// drives the time loop and releases everything at the end.
#pragma once

#include <array>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "app/thread_budget.h"
#include "framework/gridtable.h"
#include "framework/hrurecord.h"
#include "framework/memory_handling.h"
#include "framework/messagestream.h"
#include "framework/model_settings.h"
#include "framework/output_files.h"
#include "framework/statisticdescriptor.h"
#include "framework/teilmodellklasse.h"
#include "meteo/meteointerpol.h"
#include "meteo/precicorrclass.h"

class abflussmodellklasse;
class defaultini;
class interzeptionsmodellklasse;
class irrigationclass;
class expokorrklasse;
class schneemodellklasse;
class unsatzonmodellklasse;
class gwflowclass;
class RegionalSuperposition;
class siltingupclass;
class SpecialOutputClass;
class tracer_ini_class;
class verdunstungsmodellklasse;
class surfaceroutingclass;

// Positions of the sub-models in the order the run builds them.
enum submodelslot {
    SLOT_REGIONAL_SUPERPOSITION,
    SLOT_RADIATION_CORRECTION,
    SLOT_EVAPOTRANSPIRATION,
    SLOT_SNOW,
    SLOT_INTERCEPTION,
    SLOT_SILTING_UP,
    SLOT_UNSATZONE,
    SLOT_SURFACE_ROUTING,
    SLOT_IRRIGATION,
    SLOT_GROUNDWATER,
    SLOT_ROUTING,
    SLOT_SPECIAL_OUTPUT,
    SLOT_COUNT
};

struct dumpoptions {
    int mode = 0, closeAfterDump = 0, repairAfterDump = 0;
    long long maxFiles = 0;
};

class ModellApplication : public memory_handling {
public:
    // Performs init for the control file at argv[argIndex]; throws an int error code.
    ModellApplication(messagestream* msg, int argc, char** argv, int argIndex);
    ~ModellApplication() override;

    virtual void init(int argc, char** argv, int argIndex);
    // Time loop; returns 0, or 99 after a finish request.
    virtual int run();
    virtual void ClearMemory();
    // After a failure that ends the run past its initialisation: writes the buffered
    // output lines of the steps computed so far; its own failures are reported only.
    // Nothing after a failure in ClearMemory, which flushed them before it released
    // the modules.
    void SaveAfterFailure();
    // The run was ended by a Ctrl-C that no one at a terminal could answer (after a step,
    // while waiting for the partner, or during its set-up): the program then runs no
    // later control file.
    bool EndedByUnansweredCtrlC() const;
    // Runs the temperature input alone through the period so that the unsaturated
    // zone can set its soil temperatures; rewinds the input afterwards.
    virtual void PreSpinUp();
    // A run that starts from a saved state (start-state modes 1 and 3), before the
    // modules read their blocks: the state's step length against the run's (error 71
    // when they differ), and a WARNING for a block the file holds twice.
    void CheckStateStepLength();
    // A run that starts from a saved state, once the modules have read it: its date
    // against the run's start (a WARNING when the run does not start one step after
    // it), the state files read against those written with the state, and a WARNING
    // for every block of the storage content file that no module switched on reads.
    void CheckStartState();
    // A switched-on module whose time interval is shorter than the step of the
    // meteorological data is refused (error 63): it would compute the fluxes of its
    // interval once a step.
    void CheckModuleInterval(const teilmodellklasse& module, const char* section) const;
    // A WARNING for every file read as start state that is not among those written with
    // the state (listed: their count, -1 when the storage content file does not say).
    void CheckStateFiles(const std::string& path, const std::string& stateText, long listed,
                         const std::vector<std::pair<unsigned long long, unsigned long long>>& prints);
    // Appends the date of the last step, the step length and the fingerprints of the
    // grid and stack files written at the last step to the storage content file, after
    // every block.
    void WriteStateDate();
    // Appends the vegetation grids' state to the storage content file (before its date).
    void WriteVegetationState();
    // The sums the periodic grids have gathered at the last step (taken before the
    // modules release their grids), appended to the storage content file after the
    // vegetation grids' state; read back by a run that continues the state.
    std::string periodGridBlock;
    std::string statisticLineBlock;
    void TakePeriodGridState();
    void WritePeriodGridState();
    void ReadPeriodGridState();
    // A run that ended before its end date (finished on request, or with its data) names
    // the date of the state it left, once that state is in place.
    void ReportEarlyEndState();

    // Raises the floating-point-error flags of the sub-models (SIGFPE handler);
    // async-signal-safe.
    void RaiseFloatingPointFlags(const char* notice, size_t len);

    // 0 continue, 1 finish after this step, 2 stop, 3 flush, 99 finished on request.
    volatile std::sig_atomic_t RunCommand = 0;
    // Set by the Ctrl-C handler; the menu is shown at the start of the next step.
    volatile std::sig_atomic_t CtrlCPending = 0;
    short endFlag = 0;
    long ModelTime[4] = {-9999, -9999, -9999, -9999};  // hour, day, month, year

    std::string controlFileName;
    std::string compiledControlFileName;
    std::unique_ptr<gridtable> gridTable;
    std::unique_ptr<statisticdescriptortable> statisticTable;  // capacity 200
    // The run's input and output files and the hold on its output folder; active
    // from the start of init until the application is deleted.
    std::unique_ptr<runfiles> files;

    ModelSettings settings;
    int spinUpSwitch = 0, preSpinUp = 0, repeatCount = 0;
    std::vector<hrurecord> hrus;  // element 0 empty, units 1..n
    // Tracers of the run: records 1..tracerCount of a table owned by tracerSettings.
    int tracerCount = 0;
    tracerrecord* tracerTable = nullptr;
    std::unique_ptr<tracer_ini_class> tracerSettings;
    // The point output, held in submodels[SLOT_SPECIAL_OUTPUT].
    SpecialOutputClass* specialOutput = nullptr;
    // River routing, held in submodels[SLOT_ROUTING].
    abflussmodellklasse* routing = nullptr;
    // Regional superposition, held in submodels[SLOT_REGIONAL_SUPERPOSITION].
    RegionalSuperposition* superposition = nullptr;
    // Silting-up of the soil surface, held in submodels[SLOT_SILTING_UP].
    siltingupclass* siltingUp = nullptr;
    // Radiation correction, held in submodels[SLOT_RADIATION_CORRECTION]. Its factor
    // grid (GetRadiationCorrectionGrid, null unless its flow control parameter is
    // exactly 1) goes to evapotranspiration and snow.
    expokorrklasse* radiationCorrection = nullptr;
    // Snow model and unsaturated zone, held in their slots (null until built).
    schneemodellklasse* snow = nullptr;
    unsatzonmodellklasse* unsatzone = nullptr;
    // Surface routing, held in submodels[SLOT_SURFACE_ROUTING].
    surfaceroutingclass* surfaceRouting = nullptr;
    // Evapotranspiration, held in submodels[SLOT_EVAPOTRANSPIRATION].
    verdunstungsmodellklasse* evapotranspiration = nullptr;
    // Whether regional superposition is switched on (then precipitation is corrected
    // on the grid after it, else at the stations).
    bool SuperpositionOn() const;
    int substeps = 1;
    int interceptionMethod = 0;
    bool interceptionBeforeSnow = false;
    // Canopy interception, held in submodels[SLOT_INTERCEPTION].
    interzeptionsmodellklasse* interception = nullptr;
    // Irrigation, held in submodels[SLOT_IRRIGATION].
    irrigationclass* irrigation = nullptr;
    // Groundwater flow, held in submodels[SLOT_GROUNDWATER]; null while it is off.
    gwflowclass* groundwater = nullptr;
    dumpoptions dump;

    std::unique_ptr<defaultini> settingsObject;
    // The meteorological inputs 1..n in [meteo_names] order; entry 0 stays empty.
    std::vector<std::unique_ptr<meteointerpol>> inputs;
    std::array<std::unique_ptr<teilmodellklasse>, SLOT_COUNT> submodels;
    // Gauge under-catch correction of precipitation, built after regional superposition.
    std::unique_ptr<precicorrclass> precipitationCorrection;

    // Floating-point-error flags of the sub-models that the SIGFPE handler raises;
    // slot 0 is the unsaturated zone's.
    std::array<volatile std::sig_atomic_t*, 9> fpeFlags{};

    // Reads the dump options from the arguments that begin with them.
    static dumpoptions ReadDumpOptions(messagestream* msg, int argc, char** argv);

    // External coupling (coupling.cpp): waits until fileName can be opened, polling every
    // intervalMs, and takes the run command it carries; returns 1. Returns 0 when the run
    // is to end without the partner's answer: a termination signal, or a Ctrl-C with no
    // terminal to answer its menu, while the file is missing.
    virtual int WaitForFile(const std::string& fileName, long long intervalMs);
    // Semaphore files for the partner, moved into place complete.
    void WriteCommandFile(const std::string& fileName, const std::string& text);
    void WriteFinishCommand(const std::string& fileName);
    char couplingInterval = 'I';
    long lastExchange[4] = {-1, -1, -1, -1};  // hour, day, month, year of the last exchange
    long previousStepDate[4] = {-9999, -9999, -9999, -9999};  // date of the step before, for the coupling

private:
    // Threads of the next loops, from the cores other programs leave free.
    ThreadBudget threadBudget;
    void Step(int& pass);
    void ShowMenu();
    void CarryOutCommand();
    // After the inputs read the next row: when every input's data have ended before the
    // end date (in the last spin-up pass), the step of date h, d, m, y becomes the end of
    // the run for every module.
    void FinishWithTheData(int pass, long h, long d, long m, long y);
    void FlushAll();
    void ReleaseAll();
    // Reads the model date from input 1 (-9999 without inputs).
    void ReadModelDate();
    // Exchange points with the coupling partner (coupling_exchange.cpp).
    // false: the wait for the partner was ended by a signal (see WaitForFile).
    bool CouplingStartOfStep();
    // Ends the run after the step it computed last, as a finish after that step would have
    // ended it (its state, the run-end grids, exit code 99), and tells the partner.
    void EndAfterTheLastStep();
    // A termination signal, or a Ctrl-C without a terminal, that came during the set-up
    // ends the run before its first step: no step is computed, the state files stay as
    // they were, and the partner of a coupled run hears that the run has finished. false
    // when no such signal is pending.
    bool EndBeforeTheFirstStep();
    // A termination signal cut short the opening of a file during the set-up (a named pipe
    // no program writes): says that the run ends before its first step and tells the
    // partner of a coupled run that it has finished.
    void EndSetUpBySignal();
    // A Ctrl-C without a terminal was taken as a finish request: a wait for the partner
    // that follows it does not wait for an answer.
    bool unattendedFinish = false;
    void CouplingEndOfStep(bool lastStep);
    bool finishRequested = false;
    // The date of the last step computed (hour, day, month, year): the date of the state
    // written at the end. The model date has moved on after a coupling exchange.
    long lastStepDate[4] = {-9999, -9999, -9999, -9999};
    bool stepComputed = false;
    // The date the state at the end of the run is of: the last step's, or the model date
    // when no step ran.
    const long* StateDate() const { return stepComputed ? lastStepDate : ModelTime; }
    bool gridsChecked = false;  // standard grids no module reads named (after the first step)
    // The meteorological data ended before the end date: the last step was the run's end.
    bool dataEndedEarly = false;
    bool savedAfterFailure = false;
    // ClearMemory has flushed the buffered outputs and begun to release the modules.
    bool releasing = false;
};
