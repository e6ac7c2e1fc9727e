// NOT Apple's header. A stand-in for <CoreFoundation/CoreFoundation.h>,
// written for this project from Apple's public documentation of Core
// Foundation. It exists only so that Linux can compile and type-check the
// macOS adapter (accessibility/macos/): it declares just the types,
// constants and functions that the adapter uses, with the types, signatures
// and values the documentation gives them, and nothing else. A build for an
// Apple platform never sees it (accessibility/macos/stand_in/CMakeLists.txt).
// The unit tests link in-memory definitions (../../in_memory_system.cpp).
#pragma once

extern "C" {

// Scalars. A Boolean is one byte; a UniChar one UTF-16 code unit; an index
// or length is a signed long; a type identifier an unsigned long (64 bits on
// every Mac the bridge runs on).
using Boolean = unsigned char;
using UniChar = unsigned short;
using CFIndex = long;
using CFTypeID = unsigned long;

struct CFRange {
  CFIndex location;
  CFIndex length;
};
inline CFRange CFRangeMake(CFIndex location, CFIndex length) { return CFRange{location, length}; }

// Any object, and the reference types of the kinds the adapter uses. Each
// kind points to a structure of its own (left incomplete: only the tests'
// in-memory definitions complete them), so that handing one kind where
// another is expected fails to compile, as it does against Apple's headers.
// Strings, booleans, arrays, dictionaries and allocators are immutable, so
// their references point to const; run loops, sources and ports do not.
using CFTypeRef = const void*;
using CFAllocatorRef = const struct StandInCFAllocator*;
using CFStringRef = const struct StandInCFString*;
using CFBooleanRef = const struct StandInCFBoolean*;
using CFArrayRef = const struct StandInCFArray*;
using CFDictionaryRef = const struct StandInCFDictionary*;
using CFRunLoopRef = struct StandInCFRunLoop*;
using CFRunLoopSourceRef = struct StandInCFRunLoopSource*;
using CFMachPortRef = struct StandInCFMachPort*;

// Objects and their reference counts.
extern const CFAllocatorRef kCFAllocatorDefault;
CFTypeRef CFRetain(CFTypeRef object);
void CFRelease(CFTypeRef object);
Boolean CFEqual(CFTypeRef first, CFTypeRef second);
CFTypeID CFGetTypeID(CFTypeRef object);

// Strings: a sequence of UTF-16 code units.
CFTypeID CFStringGetTypeID();
CFStringRef CFStringCreateWithCharacters(CFAllocatorRef allocator, const UniChar* characters, CFIndex count);
CFIndex CFStringGetLength(CFStringRef string);
// The string's code units in place, or null when it is not stored that way.
const UniChar* CFStringGetCharactersPtr(CFStringRef string);
void CFStringGetCharacters(CFStringRef string, CFRange range, UniChar* buffer);

// Booleans: two constant objects.
extern const CFBooleanRef kCFBooleanTrue;
CFTypeID CFBooleanGetTypeID();
Boolean CFBooleanGetValue(CFBooleanRef boolean);

// Arrays. Entries are "get" results: the array keeps them.
CFTypeID CFArrayGetTypeID();
CFIndex CFArrayGetCount(CFArrayRef array);
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);

// Dictionaries. The adapter only passes the standard callbacks for Core
// Foundation objects (which retain keys and values), never reads their
// members, so the callback structures are left incomplete here.
struct CFDictionaryKeyCallBacks;
struct CFDictionaryValueCallBacks;
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;
CFDictionaryRef CFDictionaryCreate(CFAllocatorRef allocator, const void** keys, const void** values, CFIndex count,
                                   const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks);

// Run loops. A mode is named by a string.
using CFRunLoopMode = CFStringRef;
extern const CFRunLoopMode kCFRunLoopDefaultMode;
extern const CFRunLoopMode kCFRunLoopCommonModes;
CFRunLoopRef CFRunLoopGetMain();
void CFRunLoopRun();
// The run loop retains a source it is given, and releases it when removed.
void CFRunLoopAddSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode);
void CFRunLoopRemoveSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode);

// Mach ports (an event tap is one).
CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef allocator, CFMachPortRef port, CFIndex order);
// Stops the port for good, and with it every run loop source made for it.
void CFMachPortInvalidate(CFMachPortRef port);

}  // extern "C"
