// Layout of the per-sub-basin exchange arrays that other modules keep pointers to.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "unsatzone/subbasin_exchange.h"

TEST(SubbasinExchange, RiverflowTableRecords) {
    // Sixteen doubles per record, fields at the offsets other modules index.
    EXPECT_EQ(sizeof(riverflowrecord), 128u);
    EXPECT_EQ(offsetof(riverflowrecord, flow_mm), 0u);
    EXPECT_EQ(offsetof(riverflowrecord, flowm3s), 10 * sizeof(double));
    EXPECT_EQ(offsetof(riverflowrecord, speed), 11 * sizeof(double));
    EXPECT_EQ(offsetof(riverflowrecord, area_km2), 12 * sizeof(double));
    EXPECT_EQ(offsetof(riverflowrecord, taken_m3s), 13 * sizeof(double));
    EXPECT_EQ(offsetof(riverflowrecord, unused), 14 * sizeof(double));
    EXPECT_EQ(offsetof(riverflowrecord, routing_index), 15 * sizeof(double));
    EXPECT_EQ(offsetof(riverflowrecord, channel_index), 15 * sizeof(double) + sizeof(int32_t));

    subbasinexchange x;
    x.Allocate(2, 3, true);
    riverflowrecord* t = x.RiverflowTable();
    ASSERT_NE(t, nullptr);
    // Z + 1 zeroed records, contiguous.
    ASSERT_EQ(x.riverflowTable.size(), 4u);
    const double* raw = reinterpret_cast<const double*>(t);
    for (int i = 0; i < 4 * 16; ++i) EXPECT_EQ(raw[i], 0.0) << i;
    EXPECT_EQ(reinterpret_cast<const char*>(&t[2]) - reinterpret_cast<const char*>(&t[1]), 128);

    // Field 15 keeps two int32 in its bytes: routing description first, then channel.
    SetChannelIndices(t[2], 7, -3);
    int32_t bytes[2];
    std::memcpy(bytes, reinterpret_cast<const char*>(&t[2]) + 15 * sizeof(double), sizeof bytes);
    EXPECT_EQ(bytes[0], 7);
    EXPECT_EQ(bytes[1], -3);
    int32_t routing = 0, channel = 0;
    GetChannelIndices(t[2], routing, channel);
    EXPECT_EQ(routing, 7);
    EXPECT_EQ(channel, -3);
    EXPECT_EQ(t[1].routing_index, 0);
    EXPECT_EQ(t[1].channel_index, 0);

    // Without groundwater coupling there is no table.
    x.Allocate(2, 3, false);
    EXPECT_EQ(x.RiverflowTable(), nullptr);
}

TEST(SubbasinExchange, PerTracerArrays) {
    subbasinexchange x;
    x.Allocate(2, 3, false);
    for (pertracerarray* a : {&x.QDin, &x.QIin, &x.QD, &x.QI, &x.QBb, &x.Qg}) {
        double** rows = a->rows();
        ASSERT_NE(rows, nullptr);
        // [tracer 0..T][sub-basin 0..Z], zeroed, rows next to each other.
        for (int t = 0; t <= 2; ++t)
            for (int z = 0; z <= 3; ++z) EXPECT_EQ(rows[t][z], 0.0);
        EXPECT_EQ(rows[1] - rows[0], 4);
        rows[2][3] = 5;
        EXPECT_EQ(a->at(2, 3), 5);
    }
    x.Release();
    EXPECT_EQ(x.Qg.rows(), nullptr);
}
