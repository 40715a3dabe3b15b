/*
 * Checks when SocketServer::releaseBuffer() gives memory back: spare capacity above keptBuffer
 * goes, and the text stays.
 */
#include "Daemon/SocketServer.hpp"

#include <gtest/gtest.h>

using nimbra::daemon::SocketServer;

TEST(SocketServerBufferTest, ALargeRequestsBufferIsGivenBackOnceItsLineIsHandled) {
    std::string after(SocketServer::maxPending, 'x');
    after.erase(0, after.size() - 5);  // what is left after the large line was taken out
    // Erasing shortens the text but not its allocation, so five bytes still hold the large block.
    ASSERT_GT(after.capacity(), SocketServer::keptBuffer);
    EXPECT_TRUE(SocketServer::releaseBuffer(after));
    EXPECT_LE(after.capacity(), SocketServer::keptBuffer);
    EXPECT_EQ(after, "xxxxx");

    std::string ordinary;
    ordinary.reserve(SocketServer::readChunk);
    ordinary = "{\"cmd\":";
    EXPECT_FALSE(SocketServer::releaseBuffer(ordinary)) << "small buffers are reused";
    EXPECT_GE(ordinary.capacity(), SocketServer::readChunk);

    // Here the text itself exceeds keptBuffer, so there is no spare block to release.
    std::string arriving(SocketServer::keptBuffer + 1, 'y');
    const auto capacity = arriving.capacity();
    EXPECT_FALSE(SocketServer::releaseBuffer(arriving)) << "a large line still arriving is kept";
    EXPECT_EQ(arriving.capacity(), capacity);
}
