// The routing step of one routing description as a kernel on plain arrays: the
// outlet's own runoff, the channels from tributaries and inflows (translation in a
// delay chain, two parallel linear storages per sub-channel), tracer mixing, the
// irrigation exchange and the river-flow records. No messages, files or OpenMP.
//
// Units: flows are mm per model step over the area of their sub-basin (the
// sub-interval flows too: a sub-interval value is a rate, its volume value / S).
#pragma once

#include <cmath>
#include <vector>

#include "framework/river_exchange.h"
#include "framework/tracerrecord.h"
#include "routing/channel_tables.h"

// Unit conversions of routed flows: mm per step over area [km2] <-> m3/s (dt in minutes).
inline double M3sToMm(double Q, double area, double dt) { return Q * 0.06 * dt / area; }
inline double MmToM3s(double q, double area, double dt) { return q * area * 16.6666667 / dt; }
// Concentration of two mixed amounts (absolute amounts as weights); 0 when both are 0.
inline double MixAbs(double c1, double c2, double w1, double w2) {
    const double a = w1 < 0 ? -w1 : w1, b = w2 < 0 ? -w2 : w2;
    return a + b == 0 ? 0.0 : (c1 * a + c2 * b) / (a + b);
}

constexpr double ROUTING_NODATA = -9999.0;

// A flow q (rate of a sub-interval) at concentration c gives up water w together with
// tracer at concentration cw. Returns the concentration of the flow left, q - w: the
// tracer it held less that given, never below 0 (a flow left at or below 0 holds none,
// and a flow below 0 had none to give); given at a lower concentration than its own,
// the water left holds the rest. `unpaid` gains what of w x cw it did not give (below
// 0: what it gave beyond that).
inline double TracerLeftAfterGiving(double q, double c, double w, double cw, double& unpaid) {
    const double left = q - w;
    const double had = (q > 0 ? q : 0.0) * c, give = w * cw;
    const double kept = left > 0 && had > give ? had - give : 0.0;
    unpaid += give - (had - kept);
    return left > 0 ? kept / left : 0.0;
}

// Share of a tracer left after `minutes`: 1 for a stable tracer, 0 for a radioactive one
// without a half-life above 0.
inline double TracerLeftAfter(const tracerrecord& tr, double minutes) {
    if (tr.radioactive != 1) return 1.0;
    // 1.442695041111 = 1 / ln 2: half_time days become the e-folding time.
    return tr.half_time > 0 ? std::exp(-(minutes / 60 / 24) / (tr.half_time * 1.442695041111)) : 0.0;
}

// Flow arrays of the whole network. Entries x: sub-basins 1..n, inflow k at n + k.
struct flowfield {
    int tracers = 0;   // T (without water)
    int S = 1;         // sub-intervals per step
    int width = 0;     // entries per array (index 0 unused)
    std::vector<double> F;                    // (T+1) x width
    std::vector<double> G;                    // (T+1) x width x (S+1): a source's sub-intervals side by side
    std::vector<std::vector<double>> chains;  // (T+1) x width delay chains (positions 1..E+S)

    void Allocate(int T, int subintervals, int entries);
    double& f(int t, int x) { return F[static_cast<size_t>(t) * width + x]; }
    double& g(int t, int s, int x) { return G[(static_cast<size_t>(t) * width + x) * (S + 1) + s]; }
    std::vector<double>& chain(int t, int x) { return chains[static_cast<size_t>(t) * width + x]; }
};

// Everything a description reads or writes besides its own channels.
struct routingnetwork {
    int n = 0;            // sub-basins
    int inflows = 0;      // inflows of the whole basin
    double dt = 60;       // model step [min]
    flowfield flows;
    std::vector<double> fraction;  // abfrel: area fraction per sub-basin, [0] domain area [km2]
    std::vector<double> factor;    // abfrel: discharge factor per sub-basin
    // Observed flow per sub-basin in mm per step for the replacement (null: none);
    // entries not above ROUTING_NODATA have no observation.
    const double* observedMm = nullptr;
    bool replaceObserved = false;
    // Records 1..T (river routing's own copy): radioactive tracers decay in the channels.
    const tracerrecord* tracerTable = nullptr;
    riverflowrecord* riverflow = nullptr;      // entries 1..n, or null
    irrigationdemand* demand = nullptr;        // entries 1..n, or null
    std::vector<std::vector<double>> maxirrig;          // (T+1) x (n+1)
    std::vector<std::vector<double>> maxirrigFromReservoirs;
    // Per sub-basin: river water irrigation gave the soil that the river's flow did not
    // hold in its step (mm of that flow: the sub-basin's, or at an outlet the
    // description's); it is taken from the flow of the next steps, before their own
    // irrigation.
    std::vector<double> irrigationOwed;
    // Per tracer (1..T) and sub-basin: the concentration of the river water irrigation
    // received this step, as it read maxirrig before the routing (the river's of the step
    // before), and the tracer irrigation and infiltrating soil cells have received that
    // the river has not given up yet (concentration x mm of the flow it is taken from:
    // the sub-basin's, or at an outlet the description's). The river gives up that
    // tracer with the water, so what the fields and the soil gain is the river's loss.
    std::vector<std::vector<double>> irrigationConcentration, tracerOwed;
    std::vector<double> flowBefore;  // scratch: a flow's sub-intervals before it gave water
    // Per sub-basin 1..n the routing description whose outlet it is (0: none), or null.
    // An outlet's irrigation is taken from its outlet's flow and reservoir, never again
    // where it flows into a later description.
    const int* descriptionOfOutlet = nullptr;

    // Irrigation reads and returns the water of a description's last reservoir in mm over
    // the outlet sub-basin, as it reckons its demand; the routing holds it in mm over the
    // description (area / factor). This is the factor from the former to the latter, 0
    // without demand records or without the sub-basin's shares.
    double SubbasinToDescriptionMm(int outlet, double factorTG) const {
        if (!demand || outlet < 1 || outlet > n || !(fraction[static_cast<size_t>(outlet)] > 0)) return 0.0;
        return demand[outlet].share / fraction[static_cast<size_t>(outlet)] * factorTG;
    }
    // The volume v [m3] of the last reservoir of the description of outlet as irrigation
    // reads it (mm over the outlet sub-basin).
    void SetReservoirWaterForIrrigation(int outlet, double v, double descriptionArea, double factorTG) {
        const double k = SubbasinToDescriptionMm(outlet, factorTG);
        const double mm = M3sToMm(v / 60 / dt, descriptionArea / factorTG, dt);
        maxirrigFromReservoirs[0][static_cast<size_t>(outlet)] = k > 0 ? mm / k : 0.0;
    }

    // Start of a step with irrigation: keeps the tracer values irrigation read of maxirrig
    // and clears maxirrig for the step's offers.
    void BeginIrrigationStep();
    // Flow x gave water: its sub-interval flows were before[1..S] and are G[0][s][x] now;
    // `wanted` [mm per step] is what it was to give. Its tracers give up received[t]
    // (concentration x mm: what the receivers had with that water), no sub-interval's
    // concentration falling below 0 (a flow left at or below 0 holds none); a
    // sub-interval that cannot settles with the step's others. `irrigation`: the water was
    // irrigation's, which gives up the tracer owed as well, and the water it still owes
    // (irrigationOwed, already updated) keeps its tracer owed at the concentration the
    // fields had it at: tracer is owed only with water.
    void GiveTracer(int x, const double* before, double wanted, const double* received, bool irrigation);
    // The same for irrigation water: `wanted` is the step's irrigation `today` and water
    // owed from earlier steps; irrigation received today x the concentration it had the
    // water at.
    void GiveIrrigationTracer(int x, const double* before, double wanted, double today);
    // Flow x gives the step's irrigation `today` [mm per step of the flow] and the water it
    // owes from earlier steps, and the tracer with them. Its sub-intervals never fall
    // below 0: what the step's flow does not hold stays owed. Returns the step's mean
    // flow before; `after` gets the mean left.
    double GiveIrrigation(int x, double today, double& after);

    bool IsOutlet(int x) const { return descriptionOfOutlet && x >= 1 && x <= n && descriptionOfOutlet[x] != 0; }
    double Observed(int x) const {
        return replaceObserved && observedMm && x >= 1 && x <= n ? observedMm[x] : ROUTING_NODATA;
    }
};

enum channelkind { CHANNEL_OL = 1, CHANNEL_SUMTRIB = 2, CHANNEL_ZL = 3 };
enum inflowmode { INFLOW_CONSTANT = 1, INFLOW_INTERN = 3, INFLOW_EXTERN = 4 };

struct routingchannel {
    channelkind kind = CHANNEL_OL;
    int sourceCode = 0;              // tributary code, first SUMTRIB code or inflow number
    int source = 0;                  // entry x of the flow arrays
    std::vector<int> memberCodes;    // further SUMTRIB codes
    std::vector<int> members;        // their entries
    int inflowMode = 0;              // ZL channels
    channelparams params;            // storage constants as recession factors
    wqtable table;
    double share = 0;                // a[c]
    double weightSum = 0;            // sum of w of the last SUMTRIB mixing
    bool passThrough = false;        // a reservoir drains into the source
};

struct routingdescription {
    int outlet = 0;          // entry of the outlet sub-basin
    int outletCode = 0;
    double area = 0;         // A_TG [km2]
    double factorTG = 1;     // f_TG
    int S = 1;
    int tracers = 0;
    double outletShare = 0;  // a[0]
    std::vector<routingchannel> channels;  // 1..count (entry 0 unused)
    std::vector<double> O, I;              // (T+1) x (S+1): outlet outflow and channel input

    int ChannelCount() const { return static_cast<int>(channels.size()) - 1; }
    double& o(int t, int s) { return O[static_cast<size_t>(t) * (S + 1) + s]; }
    double& in(int t, int s) { return I[static_cast<size_t>(t) * (S + 1) + s]; }
    void AllocateOutflow() {
        O.assign(static_cast<size_t>(tracers + 1) * (S + 1), 0.0);
        I.assign(static_cast<size_t>(tracers + 1) * (S + 1), 0.0);
    }

    // Area shares of the outlet and its channels; updates the network's fraction and
    // factor of the outlet. Returns the sub-basin sum of fractions (Σ).
    double CheckSubbasinAreas(routingnetwork& net);
    // Builds the chains of the channel sources from F (and the inflows' set-up values
    // already placed in F by the caller).
    void ConnectFlowArrays(routingnetwork& net);
    // Initial sub-channel state from F.
    void InitChannelStorages(routingnetwork& net);
    // One model step. dateValid: a real date (month > 0).
    void RouteTimeStep(routingnetwork& net, bool dateValid);
    // River-flow records of the OL and SUMTRIB sources.
    void UpdateRiverflowTable(routingnetwork& net, bool setArea, int descriptionNumber) const;
    // Largest travel time at the lowest table discharge over the channels [h, whole hours].
    double LongestLowFlowTravelTime() const;
    int MaxStorageElements(int current) const;

private:
    void Translate(routingnetwork& net, routingchannel& c, int i);
    void Retain(routingnetwork& net, routingchannel& c, int i);
};
