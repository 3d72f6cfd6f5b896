#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VeltrinRovoriApp/SingleInstanceMessage.hpp"

namespace veltrin {
namespace {

using Error = SingleInstanceMessageError;

Bytes header(std::uint8_t version, std::uint8_t flags, std::uint16_t count) {
    return {version, flags, static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)};
}

void appendDocument(Bytes& bytes, const std::string& text) {
    bytes.push_back(static_cast<std::uint8_t>(text.size() >> 8));
    bytes.push_back(static_cast<std::uint8_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
}

TEST(SingleInstanceMessageTest, DocumentsAndTheShowRequestSurviveTheTrip) {
    const SingleInstanceMessage message{
        .documents = {PairingDocumentURL::file("/home/ana/x.vtinvite"),
                      PairingDocumentURL::file("/tmp/con espacio/ñ%#?.vtinvite")},
        .showWindow = true,
    };
    const Bytes bytes = message.encode();
    EXPECT_EQ(SingleInstanceMessage::decode(bytes), message);
    // Only a show request.
    EXPECT_EQ(SingleInstanceMessage::decode(SingleInstanceMessage{{}, true}.encode()),
              (SingleInstanceMessage{{}, true}));
}

// "setup" on a second launch: the running instance must learn it, in bit 1 of the flags.
TEST(SingleInstanceMessageTest, ASetupRequestTravelsAsItsOwnFlag) {
    const SingleInstanceMessage setup{.documents = {}, .showWindow = true, .forceOnboarding = true};
    const Bytes bytes = setup.encode();
    EXPECT_EQ(bytes, header(1, 0x03, 0));
    EXPECT_EQ(SingleInstanceMessage::decode(bytes), setup);
    const auto plain = SingleInstanceMessage::decode(header(1, 0x01, 0));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->forceOnboarding);
}

TEST(SingleInstanceMessageTest, EncodingLeavesOutWhatTheReaderWouldRefuse) {
    SingleInstanceMessage message;
    message.documents.push_back(*PairingDocumentURL::parse("https://example.com/x.vtinvite"));
    message.documents.push_back(PairingDocumentURL::file("/" + std::string(SingleInstanceMessage::maximumDocumentBytes, 'a')));
    for (std::size_t i = 0; i < SingleInstanceMessage::maximumDocuments + 3; ++i) {
        message.documents.push_back(PairingDocumentURL::file("/tmp/" + std::to_string(i)));
    }
    const auto decoded = SingleInstanceMessage::decode(message.encode());
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->documents.size(), SingleInstanceMessage::maximumDocuments);
    EXPECT_EQ(decoded->documents.front().path, "/tmp/0");
    EXPECT_EQ(decoded->documents.back().path, "/tmp/15");
}

TEST(SingleInstanceMessageTest, DropsDocumentsThatAreNotFileURLsAndKeepsTheRest) {
    Bytes bytes = header(1, 1, 5);
    appendDocument(bytes, "/etc/passwd");                 // a bare path, not a URL
    appendDocument(bytes, "https://example.com/a");       // another scheme
    appendDocument(bytes, "file://otherhost/tmp/a");      // another host
    appendDocument(bytes, "file:///tmp/bad%zz");          // a malformed escape
    appendDocument(bytes, "file:///tmp/ok.vtinvite");
    const auto decoded = SingleInstanceMessage::decode(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->showWindow);
    EXPECT_EQ(decoded->documents, std::vector<PairingDocumentURL>{PairingDocumentURL::file("/tmp/ok.vtinvite")});
}

TEST(SingleInstanceMessageTest, RefusesMalformedAndOversizedMessages) {
    Bytes tooLongDocument = header(1, 0, 1);
    appendDocument(tooLongDocument, "file:///" + std::string(SingleInstanceMessage::maximumDocumentBytes, 'a'));
    Bytes emptyDocument = header(1, 0, 1);
    appendDocument(emptyDocument, "");
    Bytes cutDocument = header(1, 0, 1);
    appendDocument(cutDocument, "file:///tmp/x");
    cutDocument.pop_back();
    Bytes trailing = header(1, 0, 0);
    trailing.push_back(0);
    Bytes oversized(SingleInstanceMessage::maximumBytes + 1, 0);
    oversized[0] = 1;

    const struct {
        const char* name;
        Bytes bytes;
        Error error;
    } cases[] = {
        {"empty", {}, Error::truncated},
        {"version only", {1}, Error::truncated},
        {"no count", {1, 0, 0}, Error::truncated},
        {"version 2", header(2, 0, 0), Error::unknownVersion},
        {"unknown flag", header(1, 0x05, 0), Error::unknownFlags},
        {"too many", header(1, 0, SingleInstanceMessage::maximumDocuments + 1), Error::tooManyDocuments},
        {"count beyond the bytes", header(1, 0, 2), Error::truncated},
        {"document too long", tooLongDocument, Error::badDocumentLength},
        {"empty document", emptyDocument, Error::badDocumentLength},
        {"cut document", cutDocument, Error::truncated},
        {"trailing", trailing, Error::trailingBytes},
        {"oversized", oversized, Error::oversized},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SingleInstanceMessage::decode(c.bytes), std::unexpected(c.error)) << c.name;
    }
}

}  // namespace
}  // namespace veltrin
