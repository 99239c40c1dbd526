/*
 * Checks the two list containers. TPacketList holds byte blocks whose Size follows each block's
 * length. TUserDemoList holds per-socket entries with Position and Ready fields and finds them by
 * socket, always giving the first match.
 */
#include <gtest/gtest.h>

#include "stream_core/packetlist.h"
#include "stream_core/socketlist.h"

TEST(PacketList, AddReplaceDeleteClear) {
    TPacketList list;
    list.Clear();  // empty: nothing happens
    EXPECT_EQ(list.Count(), 0);

    list.Add(QByteArray("aaa"));
    list.Add(QByteArray("bb"));
    list.Add(QByteArray("c"));
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Items(1).Size, 2);  // the bytes in Data

    list.Replace(0, QByteArray("zzzz"));
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Items(0).Data, QByteArray("zzzz"));
    EXPECT_EQ(list.Items(0).Size, 4);
    // Replacing with an empty block drops Size to 0, and replacing one index leaves its
    // neighbours' data untouched.
    list.Replace(2, QByteArray());
    EXPECT_EQ(list.Items(2).Size, 0);
    list.Replace(2, QByteArray("c"));
    EXPECT_EQ(list.Items(1).Data, QByteArray("bb"));
    EXPECT_EQ(list.Items(2).Data, QByteArray("c"));

    list.Delete(0);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Items(0).Data, QByteArray("bb"));

    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(PacketList, StoresAndHandsOutBlocksWithoutCopying) {
    QByteArray block(4500, 'x');
    const char* bytes = block.constData();
    TPacketList list;
    list.Add(block);
    // Equal constData pointers show that the list and the copy handed out share the caller's block
    // through QByteArray's implicit sharing, with no copy of the 4500 bytes.
    EXPECT_EQ(list.Items(0).Data.constData(), bytes);
    QByteArray handedOut = list.Items(0).Data;
    EXPECT_EQ(handedOut.constData(), bytes);
}

TEST(PacketList, ClearReleasesBlocks) {
    QByteArray block(100, 'y');
    TPacketList list;
    list.Add(block);
    EXPECT_FALSE(block.isDetached());  // shared with the list
    list.Clear();
    EXPECT_TRUE(block.isDetached());  // the list let go of it
}

TEST(UserDemoList, AddAndIndexOfSocket) {
    TUserDemoList list;
    // A new entry starts Ready with Position 0, and IndexOfSocket answers -1 for a socket not in
    // the list.
    list.Add(11, 0);
    list.Add(22, 0);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_TRUE(list.Items(1).Ready);
    EXPECT_EQ(list.Items(1).Position, 0);
    EXPECT_EQ(list.IndexOfSocket(11), 0);
    EXPECT_EQ(list.IndexOfSocket(22), 1);
    EXPECT_EQ(list.IndexOfSocket(33), -1);
}

TEST(UserDemoList, DeleteMovesLaterEntriesDown) {
    TUserDemoList list;
    list.Add(11, 0);
    list.Add(22, 0);
    list.Items(1).Position = 7;
    list.Delete(0);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Items(0).Socket, 22u);
    EXPECT_EQ(list.Items(0).Position, 7);
    EXPECT_EQ(list.IndexOfSocket(22), 0);
    EXPECT_EQ(list.IndexOfSocket(11), -1);
}

TEST(UserDemoList, IndexOfSocketFindsTheFirstOfDuplicates) {
    // The answers must equal a walk from index 0 after any mix of changes.
    TUserDemoList list;
    const ConnectionId sockets[] = {5, 6, 5, 7, 6, 5};
    for (ConnectionId s : sockets) list.Add(s, 0);
    // From 5,6,5,7,6,5 the deletions leave 6,5,7,6,5, then 6,5,6,5, then 5,6,5, then 5,5. Socket
    // 5's first index moves from 1 to 0, 7 and then 6 disappear, and sockets 4 and 8 are never
    // present.
    const int deletions[] = {0, 2, 0, 1};
    for (int index : deletions) {
        list.Delete(index);
        for (ConnectionId s = 4; s <= 8; ++s) {
            int expected = -1;
            for (int i = 0; i < list.Count(); ++i) {
                if (list.Items(i).Socket == s) {
                    expected = i;
                    break;
                }
            }
            EXPECT_EQ(list.IndexOfSocket(s), expected) << "socket " << s;
        }
    }
}

TEST(UserDemoList, ResetPositionsKeepsReady) {
    TUserDemoList list;
    list.Add(1, 0);
    list.Add(2, 0);
    list.Items(0).Position = 5;
    list.Items(1).Position = 9;
    list.Items(1).Ready = false;
    // ResetPositions zeroes every Position but leaves Ready as it was, including a false one.
    list.ResetPositions();
    EXPECT_EQ(list.Items(0).Position, 0);
    EXPECT_EQ(list.Items(1).Position, 0);
    EXPECT_TRUE(list.Items(0).Ready);
    EXPECT_FALSE(list.Items(1).Ready);
}
