#include "demo/quake3_huffman.h"

#include <stdexcept>
#include <utility>
#include <vector>

namespace vek::demo::quake3 {
namespace {

// How often each byte value primes the tree, in byte order (the engine's
// table of byte counts measured on network traffic).
constexpr int kPrimingCounts[256] = {
    250315, 41193, 6292,  7106,  3730,  3750, 6110,  23283, 33317, 6950, 7838, 9714, 9257, 17259,
    3949,   1778,  8288,  1604,  1590,  1663, 1100,  1213,  1238,  1134, 1749, 1059, 1246, 1149,
    1273,   4486,  2805,  3472,  21819, 1159, 1670,  1066,  1043,  1012, 1053, 1070, 1726, 888,
    1180,   850,   960,   780,   1752,  3296, 10630, 4514,  5881,  2685, 4650, 3837, 2093, 1867,
    2584,   1949,  1972,  940,   1134,  1788, 1670,  1206,  5719,  6128, 7222, 6654, 3710, 3795,
    1492,   1524,  2215,  1140,  1355,  971,  2180,  1248,  1328,  1195, 1770, 1078, 1264, 1266,
    1168,   965,   1155,  1186,  1347,  1228, 1529,  1600,  2617,  2048, 2546, 3275, 2410, 3585,
    2504,   2800,  2675,  6146,  3663,  2840, 14253, 3164,  2221,  1687, 3208, 2739, 3512, 4796,
    4091,   3515,  5288,  4016,  7937,  6031, 5360,  3924,  4892,  3743, 4566, 4807, 5852, 6400,
    6225,   8291,  23243, 7838,  7073,  8935, 5437,  4483,  3641,  5256, 5312, 5328, 5370, 3492,
    2458,   1694,  1821,  2121,  1916,  1149, 1516,  1367,  1236,  1029, 1258, 1104, 1245, 1006,
    1149,   1025,  1241,  952,   1287,  997,  1713,  1009,  1187,  879,  1099, 929,  1078, 951,
    1656,   930,   1153,  1030,  1262,  1062, 1214,  1060,  1621,  930,  1106, 912,  1034, 892,
    1158,   990,   1175,  850,   1121,  903,  1087,  920,   1144,  1056, 3462, 2240, 4397, 12136,
    7758,   1345,  1307,  3278,  1950,  886,  1023,  1112,  1077,  1042, 1061, 1071, 1484, 1001,
    1096,   915,   1052,  995,   1070,  876,  1111,  851,   1059,  805,  1112, 923,  1103, 817,
    1899,   1872,  976,   841,   1127,  956,  1159,  950,   7791,  954,  1289, 933,  1127, 3207,
    1020,   927,   1355,  768,   1040,  745,  952,   805,   1073,  740,  1013, 805,  1008, 796,
    996,    1057,  11457, 13504,
};

// The adaptive Huffman tree of the engine, replayed to learn its shape.
//
// It is the classic sibling-property scheme: every node has a weight and a
// rank; ranks order the nodes by weight, the "not yet transmitted" (NYT)
// leaf lowest. A byte seen for the first time splits the NYT leaf into an
// internal node with the NYT leaf on its left and the new leaf on its right,
// both placed just above the NYT leaf in rank; then the weights are raised
// from the old NYT leaf's parent upwards. Raising a node first exchanges it
// with the highest-ranked node of equal weight (in the tree unless that node
// is its parent, in rank always), then raises its weight, then its parent's;
// if afterwards the parent ranks directly below the node, the two exchange
// ranks. The engine applies exactly these rules, so replaying them over the
// priming counts gives the engine's tree bit for bit.
class PrimingTree {
public:
    PrimingTree() {
        nodes_.reserve(kMaxNodes);
        nyt_ = NewNode(kHuffmanNotYetTransmitted);
        root_ = nyt_;
        rankOrder_.push_back(nyt_);
        leafOf_.fill(kNone);
    }

    void Add(int byte) {
        if (leafOf_[byte] != kNone) {
            Raise(leafOf_[byte]);
            return;
        }
        const int oldParent = nodes_[nyt_].Parent;
        const int inner = NewNode(kInternal);
        const int leaf = NewNode(byte);
        nodes_[inner].Weight = 1;
        nodes_[leaf].Weight = 1;
        // The inner node takes the NYT leaf's place in the tree.
        if (oldParent == kNone) {
            root_ = inner;
        } else if (nodes_[oldParent].Left == nyt_) {
            nodes_[oldParent].Left = inner;
        } else {
            nodes_[oldParent].Right = inner;
        }
        nodes_[inner].Parent = oldParent;
        nodes_[inner].Left = nyt_;
        nodes_[inner].Right = leaf;
        nodes_[nyt_].Parent = inner;
        nodes_[leaf].Parent = inner;
        // Ranks: NYT, the new leaf, the new inner node, then the others.
        rankOrder_.insert(rankOrder_.begin() + 1, {leaf, inner});
        for (size_t rank = 1; rank < rankOrder_.size(); ++rank) {
            nodes_[rankOrder_[rank]].Rank = static_cast<int>(rank);
        }
        leafOf_[byte] = leaf;
        Raise(oldParent);
    }

    // Walks the finished tree: each symbol's path from the root.
    void Codes(HuffmanCode& code) const {
        std::vector<bool> seen(kHuffmanNotYetTransmitted + 1, false);
        Walk(root_, 0, 0, code, seen);
        for (int symbol = 0; symbol <= kHuffmanNotYetTransmitted; ++symbol) {
            if (!seen[static_cast<size_t>(symbol)])
                throw std::logic_error("Huffman tree lacks a symbol");
        }
    }

private:
    static constexpr int kNone = -1;
    static constexpr int kInternal = -1;
    static constexpr int kMaxNodes = 2 * 256 + 1;

    struct Node {
        int Parent = kNone;
        int Left = kNone;
        int Right = kNone;
        int Weight = 0;
        int Symbol = kInternal;
        int Rank = 0;
    };

    int NewNode(int symbol) {
        Node node;
        node.Symbol = symbol;
        nodes_.push_back(node);
        return static_cast<int>(nodes_.size()) - 1;
    }

    void Raise(int node) {
        if (node == kNone) return;
        // The highest-ranked node of the same weight leads the block.
        int leader = node;
        for (size_t rank = static_cast<size_t>(nodes_[node].Rank) + 1; rank < rankOrder_.size();
             ++rank) {
            const int other = rankOrder_[rank];
            if (nodes_[other].Weight != nodes_[node].Weight) break;
            leader = other;
        }
        if (leader != node) {
            if (leader != nodes_[node].Parent) ExchangeInTree(leader, node);
            ExchangeRanks(leader, node);
        }
        ++nodes_[node].Weight;
        const int parent = nodes_[node].Parent;
        if (parent == kNone) return;
        Raise(parent);
        if (nodes_[node].Rank > 0 &&
            rankOrder_[static_cast<size_t>(nodes_[node].Rank) - 1] == parent) {
            ExchangeRanks(node, parent);
        }
    }

    // The two nodes trade places under their parents. The first parent's
    // link is rewritten before the second's: for two children of the same
    // parent this leaves `leader` on the left and `node` on the right, as
    // the engine's tree has them.
    void ExchangeInTree(int leader, int node) {
        const int leaderParent = nodes_[leader].Parent;
        const int nodeParent = nodes_[node].Parent;
        Relink(leaderParent, leader, node);
        Relink(nodeParent, node, leader);
        nodes_[leader].Parent = nodeParent;
        nodes_[node].Parent = leaderParent;
    }

    void Relink(int parent, int from, int to) {
        if (parent == kNone) {
            root_ = to;
        } else if (nodes_[parent].Left == from) {
            nodes_[parent].Left = to;
        } else {
            nodes_[parent].Right = to;
        }
    }

    void ExchangeRanks(int a, int b) {
        std::swap(nodes_[a].Rank, nodes_[b].Rank);
        rankOrder_[static_cast<size_t>(nodes_[a].Rank)] = a;
        rankOrder_[static_cast<size_t>(nodes_[b].Rank)] = b;
    }

    void Walk(int node, uint32_t bits, int length, HuffmanCode& code,
              std::vector<bool>& seen) const {
        const Node& n = nodes_[static_cast<size_t>(node)];
        if (n.Symbol == kInternal) {
            if (length >= kHuffmanMaxCodeLength) throw std::logic_error("Huffman code too long");
            Walk(n.Left, bits, length + 1, code, seen);
            Walk(n.Right, bits | (1u << length), length + 1, code, seen);
            return;
        }
        seen[static_cast<size_t>(n.Symbol)] = true;
        if (n.Symbol < 256) {
            code.Bits[static_cast<size_t>(n.Symbol)] = static_cast<uint16_t>(bits);
            code.Length[static_cast<size_t>(n.Symbol)] = static_cast<uint8_t>(length);
        }
        // Every lookup index whose first `length` bits are this code.
        const uint16_t entry = static_cast<uint16_t>(n.Symbol | (length << kHuffmanSymbolBits));
        for (uint32_t rest = 0; rest < (1u << (HuffmanCode::kLookupBits - length)); ++rest) {
            code.Lookup[bits | (rest << length)] = entry;
        }
    }

    std::vector<Node> nodes_;
    std::vector<int> rankOrder_;  // node ids, lowest rank first
    std::array<int, 256> leafOf_{};
    int nyt_ = kNone;
    int root_ = kNone;
};

}  // namespace

HuffmanCode BuildHuffmanCode() {
    PrimingTree tree;
    for (int byte = 0; byte < 256; ++byte) {
        for (int count = 0; count < kPrimingCounts[byte]; ++count) tree.Add(byte);
    }
    HuffmanCode code;
    tree.Codes(code);
    return code;
}

const HuffmanCode& TheHuffmanCode() {
    static const HuffmanCode code = BuildHuffmanCode();
    return code;
}

}  // namespace vek::demo::quake3
