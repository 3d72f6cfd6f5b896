#!/usr/bin/env bash
# Writes the seeds that sit exactly at a decoder's size limit and one byte over it
# into <out>/<Target>/, built from the small committed seeds (too bulky to commit).
# Usage: fuzz/large-seeds.sh <out>
set -euo pipefail
out=$(realpath -m "$1")
cd "$(dirname "$0")"
rm -rf "$out"
mkdir -p "$out"

size() { stat -c %s "$1"; }

# zeros <seed> <size> <dest>: the seed followed by zero bytes up to <size>.
zeros() { cp "$1" "$3"; truncate -s "$2" "$3"; }

# spaces <file> <size>: the file followed by spaces up to <size> (JSON white space).
spaces() { head -c $(($2 - $(size "$1"))) /dev/zero | tr '\0' ' ' >>"$1"; }

# u32 <n> / u16 <n>: big-endian bytes.
u32() { printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 >> 24 & 255)) $(($1 >> 16 & 255)) $(($1 >> 8 & 255)) $(($1 & 255)))"; }
u16() { printf "$(printf '\\x%02x\\x%02x' $(($1 >> 8 & 255)) $(($1 & 255)))"; }

# ipc <seed frame> <payload bytes> <dest>: the frame's 16-byte header up to the
# payload length, the new length, then its JSON payload padded with spaces.
ipc() {
    local payload
    payload=$(mktemp)
    tail -c +21 "$1" >"$payload"
    spaces "$payload" "$2"
    { head -c 16 "$1"; u32 "$2"; cat "$payload"; } >"$3"
    rm -f "$payload"
}

# Control messages: a frame is at most 65536 bytes, a reliable batch 32768.
t=$out/ControlMessageDecode; mkdir -p "$t"
for n in 32768 32769; do zeros corpus/ControlMessageDecode/reliableEventBatch-14 $n "$t/batch-$n"; done
for n in 65536 65537; do zeros corpus/ControlMessageDecode/leaseRenewal-5 $n "$t/frame-$n"; done

# Helper frames: at most 65536 bytes with the 20-byte header; a batch payload at most 32768.
t=$out/InjectorIPCRequestFrame; mkdir -p "$t"
for n in 32768 32769; do ipc corpus/InjectorIPCRequestFrame/reliableBatch3 $n "$t/batch-$n"; done
for n in 65516 65517; do ipc corpus/InjectorIPCRequestFrame/arm2 $n "$t/frame-$((n + 20))"; done
t=$out/InjectorIPCResponseFrame; mkdir -p "$t"
for n in 65516 65517; do ipc corpus/InjectorIPCResponseFrame/0 $n "$t/frame-$((n + 20))"; done

# The batch text itself, as it arrives inside a frame.
t=$out/InjectorIPCBatchJson; mkdir -p "$t"
for n in 32768 32769; do cp corpus/InjectorIPCBatchJson/one-key "$t/batch-$n"; spaces "$t/batch-$n" $n; done

# The helper service fed one batch frame at and over the batch limit.
t=$out/InjectorServiceRequests; mkdir -p "$t"
for n in 32768 32769; do
    frame=$(mktemp)
    ipc corpus/InjectorIPCRequestFrame/reliableBatch3 $n "$frame"
    { printf '\x00'; u16 "$(size "$frame")"; cat "$frame"; printf '\x03\x03\x05'; } >"$t/batch-$n"
    rm -f "$frame"
done

# Socket messages: the 9-byte header and at most one largest frame.
t=$out/InjectorSocketEnvelope; mkdir -p "$t"
for n in 65545 65546; do zeros corpus/InjectorSocketEnvelope/call-status $n "$t/envelope-$n"; done

# Lease wire payloads: at most 512 bytes.
t=$out/LeaseWireCodec; mkdir -p "$t"
for n in 512 513; do zeros corpus/LeaseWireCodec/renewal $n "$t/payload-$n"; done

# Motion datagrams: at most 1200 bytes, the 30-byte header declaring 1146 plaintext bytes.
t=$out/MotionDatagramOpen; mkdir -p "$t"
for n in 1200 1201; do
    { head -c 26 corpus/MotionDatagramOpen/motion-data; u32 1146; } >"$t/datagram-$n"
    truncate -s $n "$t/datagram-$n"
done

# Motion envelopes: a payload of at most 1146 bytes (after the 3-byte script
# header), an envelope of at most 1170.
t=$out/MotionEnvelopeOpen; mkdir -p "$t"
for n in 1149 1150 1170 1171; do printf '\x01\x02\x00' >"$t/input-$n"; truncate -s $n "$t/input-$n"; done

# Executable identity text: at most 1024 bytes, zero padding allowed.
t=$out/ExecutableIdentity; mkdir -p "$t"
for n in 1024 1025; do zeros corpus/ExecutableIdentity/identity-text $n "$t/identity-$n"; done

# Invitation JSON: at most 4096 bytes; its manual text: at most 5466 characters.
t=$out/PairingInvitationJson; mkdir -p "$t"
for n in 4096 4097; do cp corpus/PairingInvitationJson/valid.json "$t/invitation-$n"; spaces "$t/invitation-$n" $n; done
t=$out/PairingInvitationManualText; mkdir -p "$t"
for n in 4096 4097; do
    json=$(mktemp)
    cp corpus/PairingInvitationJson/valid.json "$json"; spaces "$json" $n
    { printf 'VT2-'; base64 -w0 "$json" | tr '+/' '-_' | tr -d '='; } >"$t/text-$n"
    rm -f "$json"
done

# A second launch's request: at most 16 documents of 4096 bytes (65572 bytes in all).
t=$out/SingleInstanceMessage; mkdir -p "$t"
{
    printf '\x01\x01'; u16 16
    for _ in $(seq 16); do u16 4096; printf 'file:///'; head -c 4088 /dev/zero | tr '\0' 'a'; done
} >"$t/message-65572"
{ cat "$t/message-65572"; printf '\x00'; } >"$t/message-65573"
