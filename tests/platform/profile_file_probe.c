/* A Windows program that puts profile calls to the Windows implementation
 * (run under Wine) so that a test can compare its answers with ours.
 *
 * Usage: profile_file_probe.exe COMMANDS ANSWERS
 * COMMANDS holds one call a line, its fields separated by one space; a text
 * field is "x" and its bytes in hex ("x" alone: empty text):
 *   S FILE SECTION KEY DEFAULT SIZE   GetPrivateProfileStringA, SIZE in decimal
 *   I FILE SECTION KEY DEFAULT        GetPrivateProfileIntA, DEFAULT in decimal
 *   W FILE SECTION KEY VALUE          WritePrivateProfileStringA
 * ANSWERS gets one line per call: "S" gives the returned count and the
 * buffer's bytes up to it in hex, "I" the result as a signed decimal, "W" 0
 * or 1. A malformed line answers "error". Hex keeps blanks, line endings
 * and bytes above 0x7F intact through both files. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MAX_FIELDS 6
#define MAX_LINE (1 << 20)

struct Field {
    char* text;
};

static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* Decodes in place; the result is NUL-terminated. */
static int Decode(char* hex, struct Field* field) {
    size_t length = strlen(hex);
    size_t i;
    if (hex[0] != 'x' || length % 2 != 1) return 0;
    for (i = 0; i < length / 2; ++i) {
        int high = HexDigit(hex[2 * i + 1]);
        int low = HexDigit(hex[2 * i + 2]);
        if (high < 0 || low < 0) return 0;
        hex[i] = (char)(high * 16 + low);
    }
    hex[length / 2] = '\0';
    field->text = hex;
    return 1;
}

static int Split(char* line, char** words, int* count) {
    char* token = strtok(line, " \r\n");
    *count = 0;
    while (token != NULL && *count < MAX_FIELDS) {
        words[(*count)++] = token;
        token = strtok(NULL, " \r\n");
    }
    return token == NULL;
}

/* Decodes words 1 to `last` into text fields. */
static int DecodeAll(char** words, int last, struct Field* f) {
    int i;
    for (i = 1; i <= last; ++i) {
        if (!Decode(words[i], &f[i])) return 0;
    }
    return 1;
}

static void AnswerString(FILE* out, struct Field* f, const char* size_text) {
    DWORD size = (DWORD)strtoul(size_text, NULL, 10);
    char* buffer = calloc(size + 1, 1);
    DWORD got, i;
    if (buffer == NULL) {
        fputs("error\n", out);
        return;
    }
    got = GetPrivateProfileStringA(f[2].text, f[3].text, f[4].text, buffer, size, f[1].text);
    fprintf(out, "%lu ", (unsigned long)got);
    for (i = 0; i < got && i < size; ++i) fprintf(out, "%02x", (unsigned char)buffer[i]);
    fputc('\n', out);
    free(buffer);
}

static void Answer(FILE* out, char* line) {
    char* w[MAX_FIELDS];
    struct Field f[MAX_FIELDS];
    int count;
    if (!Split(line, w, &count) || count == 0) {
        fputs("error\n", out);
    } else if (strcmp(w[0], "S") == 0 && count == 6 && DecodeAll(w, 4, f)) {
        AnswerString(out, f, w[5]);
    } else if (strcmp(w[0], "I") == 0 && count == 5 && DecodeAll(w, 3, f)) {
        INT def = (INT)strtol(w[4], NULL, 10);
        fprintf(out, "%d\n", (int)GetPrivateProfileIntA(f[2].text, f[3].text, def, f[1].text));
    } else if (strcmp(w[0], "W") == 0 && count == 5 && DecodeAll(w, 4, f)) {
        fprintf(out, "%d\n",
                WritePrivateProfileStringA(f[2].text, f[3].text, f[4].text, f[1].text) ? 1 : 0);
    } else {
        fputs("error\n", out);
    }
    fflush(out);
}

int main(int argc, char** argv) {
    FILE* in;
    FILE* out;
    char* line;
    if (argc != 3) {
        fputs("usage: profile_file_probe.exe COMMANDS ANSWERS\n", stderr);
        return 2;
    }
    in = fopen(argv[1], "rb");
    out = fopen(argv[2], "wb");
    line = malloc(MAX_LINE);
    if (in == NULL || out == NULL || line == NULL) {
        fputs("profile_file_probe: cannot open its files\n", stderr);
        return 2;
    }
    while (fgets(line, MAX_LINE, in) != NULL) Answer(out, line);
    fclose(out);
    fclose(in);
    free(line);
    return 0;
}
