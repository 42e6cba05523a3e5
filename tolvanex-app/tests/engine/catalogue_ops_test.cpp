/*
 * Checks the catalogue operations on photo states: rotate_state turns one photo a quarter, and
 * set_decisions marks several photos kept or rejected. Each successful change pushes one snapshot
 * of the states it changed, and restore_catalog_snapshot writes these back, newest first. A
 * refusal returns a message and leaves states and snapshots as they were.
 */
#include "engine/catalogue_ops.hpp"

#include <gtest/gtest.h>

using namespace tolvanex;

namespace {

Catalogue catalogue_of(std::vector<PhotoState> states) {
    Catalogue catalogue;
    // States are keyed by their own id, so a later state with the same id replaces an earlier one.
    for (const PhotoState& s : states) catalogue.states[s.id] = s;
    return catalogue;
}

// Compares id, rotation and decision, the fields these checks look at.
bool same_state(const PhotoState& a, const PhotoState& b) {
    return a.id == b.id && a.rotation == b.rotation && a.decision == b.decision;
}

}  // namespace

TEST(RotateState, TurnsByOneQuarterModuloFour) {
    const struct {
        std::uint8_t from;
        bool clockwise;
        std::uint8_t to;
    } cases[] = {{0, true, 1}, {2, true, 3}, {3, true, 0}, {0, false, 3}, {1, false, 0}, {3, false, 2}};
    // Rotation stays within 0 to 3: 3 turned clockwise wraps to 0, 0 turned counter-clockwise
    // wraps to 3, and the snapshot holds the state from before the turn.
    for (const auto& c : cases) {
        Catalogue catalogue = catalogue_of({{7, c.from, Decision::kept}});
        EXPECT_EQ(rotate_state(catalogue, 7, c.clockwise), std::nullopt);
        EXPECT_EQ(catalogue.states[7].rotation, c.to) << int(c.from) << " clockwise " << c.clockwise;
        ASSERT_EQ(catalogue.snapshots.size(), 1u);
        EXPECT_TRUE(same_state(catalogue.snapshots[0].at(0), {7, c.from, Decision::kept}));
    }
}

TEST(RotateState, FourTurnsComeBackAndUndoInReverse) {
    Catalogue catalogue = catalogue_of({{1, 2, Decision::unsorted}});
    for (int i = 0; i < 4; ++i) ASSERT_EQ(rotate_state(catalogue, 1, true), std::nullopt);
    // Starting from 2, four clockwise turns come back to 2. The four undos then walk back through
    // 1, 0, 3 and 2, the state saved before each turn.
    EXPECT_EQ(catalogue.states[1].rotation, 2);
    EXPECT_EQ(catalogue.snapshots.size(), 4u);
    for (const std::uint8_t expected : {1, 0, 3, 2}) {
        ASSERT_EQ(restore_catalog_snapshot(catalogue), std::nullopt);
        EXPECT_EQ(catalogue.states[1].rotation, expected);
    }
    EXPECT_EQ(restore_catalog_snapshot(catalogue), "Nothing to undo");
}

TEST(RotateState, UnknownPhotoChangesNothing) {
    Catalogue catalogue = catalogue_of({{1, 0, Decision::unsorted}});
    EXPECT_EQ(rotate_state(catalogue, 2, true), "Photo is unavailable");
    EXPECT_TRUE(catalogue.snapshots.empty());
    EXPECT_EQ(catalogue.states.size(), 1u);
}

TEST(SetDecisions, MarksAllWithOneSnapshotAndUndoesAtOnce) {
    for (const bool reject : {false, true}) {
        Catalogue catalogue = catalogue_of({{1, 1, Decision::unsorted}, {2, 0, Decision::unsorted},
                                            {3, 3, Decision::unsorted}, {4, 0, Decision::unsorted}});
        ASSERT_EQ(set_decisions(catalogue, {3, 1, 2}, reject), std::nullopt);
        const Decision expected = reject ? Decision::rejected : Decision::kept;
        for (const PhotoId id : {1, 2, 3}) EXPECT_EQ(catalogue.states[id].decision, expected);
        EXPECT_EQ(catalogue.states[4].decision, Decision::unsorted);
        EXPECT_EQ(catalogue.states[3].rotation, 3);
        ASSERT_EQ(catalogue.snapshots.size(), 1u);
        const auto& saved = catalogue.snapshots[0];
        // The snapshot keeps the states in the order the ids were given, 3 then 1, with their
        // rotations unchanged, since only the decision changes.
        ASSERT_EQ(saved.size(), 3u);
        EXPECT_TRUE(same_state(saved[0], {3, 3, Decision::unsorted}));
        EXPECT_TRUE(same_state(saved[1], {1, 1, Decision::unsorted}));

        ASSERT_EQ(restore_catalog_snapshot(catalogue), std::nullopt);
        for (const PhotoId id : {1, 2, 3, 4}) EXPECT_EQ(catalogue.states[id].decision, Decision::unsorted);
        EXPECT_TRUE(catalogue.snapshots.empty());
    }
}

TEST(SetDecisions, RefusesWithoutChangingAnything) {
    const struct {
        std::vector<PhotoId> ids;
        const char* error;
    } cases[] = {
        {{}, "Empty or repeated selection"},
        {{1, 2, 1}, "Empty or repeated selection"},
        {{1, 3}, "Photo is unavailable"},  // 3 is kept already
        {{1, 9}, "Photo is unavailable"},  // 9 has no state
    };
    for (const auto& c : cases) {
        Catalogue catalogue =
            catalogue_of({{1, 0, Decision::unsorted}, {2, 0, Decision::unsorted}, {3, 0, Decision::kept}});
        // The whole selection is checked before any change. An empty or repeated list, an id with
        // no state, or a photo already kept refuses everything, so photo 1 stays unsorted.
        EXPECT_EQ(set_decisions(catalogue, c.ids, true), c.error);
        EXPECT_TRUE(catalogue.snapshots.empty());
        EXPECT_EQ(catalogue.states[1].decision, Decision::unsorted);
        EXPECT_EQ(catalogue.states.size(), 3u);
    }
}

TEST(RestoreCatalogSnapshot, WritesBackAStateThatWentMissing) {
    Catalogue catalogue;
    // Restoring inserts a state even when its id is absent from states, not only overwriting
    // existing ones.
    catalogue.snapshots.push_back({{5, 2, Decision::unsorted}});
    ASSERT_EQ(restore_catalog_snapshot(catalogue), std::nullopt);
    EXPECT_TRUE(same_state(catalogue.states.at(5), {5, 2, Decision::unsorted}));
}
