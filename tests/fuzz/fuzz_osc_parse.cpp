// Fuzzes one datagram through the OSC parser. oscpack is not instrumented, so
// the bytes are placed to end at an inaccessible page: any read past the
// datagram by oscpack or by the parser faults.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>

#include "ofxOscParse.h"

namespace {
constexpr std::size_t maxDatagram = 65507;

char* guardedEnd() {
	static char* end = [] {
		const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
		const std::size_t room = (maxDatagram + page - 1) / page * page;
		void* base = mmap(nullptr, room + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		if (base == MAP_FAILED) std::abort();
		char* guard = static_cast<char*>(base) + room;
		if (mprotect(guard, page, PROT_NONE) != 0) std::abort();
		return guard;
	}();
	return end;
}

void check(bool ok, const char* what) {
	if (!ok) {
		std::fprintf(stderr, "invariant broken: %s\n", what);
		std::abort();
	}
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
	if (size > maxDatagram) return 0;
	char* bytes = guardedEnd() - size;
	if (size) std::memcpy(bytes, data, size);

	const ofxOscParseResult r = ofxOscParsePacket(bytes, size, "127.0.0.1", 12345);

	check(!r.malformed || r.stopOffset <= size, "stop offset inside the packet");
	check(r.malformed || (size > 0 && size % 4 == 0), "a well-formed packet is a non-empty multiple of four");
	check(r.malformed == !r.reason.empty(), "a reason exactly when malformed");
	// Every message takes at least four bytes of the packet.
	check(r.messages.size() * 4 <= size, "message count bounded by the packet");
	std::size_t held = 0;
	for (const ofxOscMessage& m : r.messages) {
		check(m.getRemoteIp() == "127.0.0.1" && m.getRemotePort() == 12345, "sender copied");
		held += m.getAddress().size();
		for (const ofxOscArg& arg : m.getArgs()) {
			if (const auto* s = std::get_if<std::string>(&arg)) held += s->size();
			if (const auto* b = std::get_if<ofxOscBlob>(&arg)) held += b->data.size();
		}
	}
	check(held <= size, "strings and blobs come from the packet");
	return 0;
}
