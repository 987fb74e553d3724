/* An outside program as a new user writes it: the public header and the shared library only.
 * Exits 0 when everything it tries behaves as documented; otherwise prints what did not. */
#include <dataclient.h>

#include <stdio.h>
#include <string.h>

/* Drives the public C calls on two clients that are never connected, so no host is needed: the
   range of client numbers, local options, the two array types, and calls that must be refused
   without a connection. Checks go through expect, which counts a miss and carries on, and main
   turns the count into the exit code. */
static int failures = 0;

static void expect(int ok, const char* what) {
    if (!ok) {
        printf("failed: %s\n", what);
        ++failures;
    }
}

static void on_timeout(DataClient* client) { (void)client; }

int main(void) {
    /* Client numbers are tried at both ends: 0 and 999 must work, while 1000 and -1 must give
       null. */
    DataClient* a = DCLNewClient(0);
    DataClient* b = DCLNewClient(999);
    CByteArray* bytes;
    CStringArray* texts;
    expect(a != NULL, "DCLNewClient(0)");
    expect(b != NULL, "DCLNewClient(999)");
    expect(DCLNewClient(1000) == NULL, "DCLNewClient(1000) is null");
    expect(DCLNewClient(-1) == NULL, "DCLNewClient(-1) is null");
    if (!a || !b) return 1;

    expect(!DCLIsConnected(a), "a new client is not connected");
    expect(DCLOptionCharSet(a, "iso"), "DCLOptionCharSet(iso)");
    expect(!DCLOptionCharSet(a, "latin9"), "DCLOptionCharSet(latin9) fails");
    /* The number is read right after the call it belongs to, since a later failure replaces it: 58
       here, 50 further down. */
    expect(DCLErrorNumber(a) == 58, "latin9 gives E58");
    expect(!DCLOptionMath(a, "IEEE"), "DCLOptionMath needs a connection");
    expect(strcmp(DCLErrorMessage(a), "Not connected.") == 0, "E50 text");
    DCLOptionDelay(a, 30);
    DCLOptionComma(a, true);
    DCLOnTimeoutEvent(a, on_timeout);
    DCLOnTimeoutEvent(a, NULL);

    bytes = NewByteArray();
    expect(SetAtGrowB(bytes, 16, 'x'), "SetAtGrowB");
    /* Setting index 16 makes the size 17 and the capacity 32, and the skipped index 3 reads as 0. */
    expect(bytes->capacity == 32 && bytes->size == 17 && GetAtB(bytes, 3) == 0, "byte array growth");
    bytes = DeleteByteArray(bytes);
    texts = NewStringArray();
    expect(SetAtGrowS(texts, 3, "abc", -1), "SetAtGrowS");
    expect(GetSizeS(texts) == 4 && strcmp(GetAtS(texts, 3), "abc") == 0, "text array");
    texts = DeleteStringArray(texts);

    expect(DCLLockedBy(a, 0) == 0, "DCLLockedBy(0) of an unconnected client");
    /* The left side of && runs first, so the error number tested is the one this call left behind. */
    expect(!DCLReadNext(a, 1) && DCLErrorNumber(a) == 50, "DCLReadNext needs a connection");
    expect(!DCLErase(a, "x") && DCLErrorNumber(a) == 50, "DCLErase needs a connection");
    expect(DCLGetFtime(a, "x") == -1, "DCLGetFtime gives -1 unconnected");
    expect(!DCLSystem(a, "ls") && DCLErrorNumber(a) == 50, "DCLSystem needs a connection");
    expect(!DCLStart(a, "ls", 5) && DCLErrorNumber(a) == 50, "DCLStart needs a connection");
    expect(!DCLPutFile(a, "f", "r", "") && DCLErrorNumber(a) == 50, "DCLPutFile needs a connection");
    expect(!DCLGetFile(a, "r", "f", "") && DCLErrorNumber(a) == 50, "DCLGetFile needs a connection");
    expect(strcmp(DCLDateTime(a, "X"), "") == 0, "DCLDateTime with an unknown form");

    DCLDeleteClient(a);
    DCLDeleteClient(b);
    if (failures == 0) printf("probe passed\n");
    return failures ? 1 : 0;
}
