REM rowmend: walks every record of keyed and direct files and mends those whose tagged items
REM the run time cannot decode. A string running past the data costs the record; a string
REM length byte damaged from 128 to 231 is put back and the record written again.
OPTION PRIV 0
$INCLUDE "../include/fileinfo.b"

IF VAL(SYSENV$(1017, "ovwm")) AND VAL(SYSENV$(36)) = 0 THEN A$ = SYSENV$(36, "-1")
IF LCASE$(CMDARG$(1)) = "--help" OR LCASE$(CMDARG$(1)) = "-h" THEN QUIT "help rowmend"
IF LCASE$(CMDARG$(1)) = "--version" OR LCASE$(CMDARG$(1)) = "-v" THEN
    PRINT "rowmend 26.03.31 - Ovrin utility programs"
    END 0
ENDIF
IF CMDARGS < 1 OR CMDARG$(1) = "(" THEN END MESSAGE%(25)
FILE$ = LCASE$(CMDARG$(1))
FOR I% = 2 TO CMDARGS
    ARG$ = LCASE$(CMDARG$(I%))
    IF ARG$ <> "(" AND ARG$ <> ")" THEN
        IF LEN(ARG$) > 0 AND SCH(1, "files", ARG$) = 1 THEN
            FILES% = -1
        ELSE
            END MESSAGE%(27, ARG$)
        ENDIF
    ENDIF
NEXT I%
IF FILES% THEN
    REM Channel 1 belongs to the walks.
    OPEN #2, FILE$, STREAM, READ, 256
    LINPUT #2, FILE$
    REM A last name without its line end leaves EOF true, and is walked all the same.
    WHILE NOT EOF(2) OR LEN(FILE$) > 0
        CALL DIAG(FILE$)
        LINPUT #2, FILE$
    WEND
    CLOSE #2
ELSE
    CALL DIAG(FILE$)
ENDIF
END 0

FUNCTION MESSAGE%(N%)
    MESSAGE% = MESSAGE%(N%, "", "", "", "")
END FUNCTION

FUNCTION MESSAGE%(N%, A1$)
    MESSAGE% = MESSAGE%(N%, A1$, "", "", "")
END FUNCTION

FUNCTION MESSAGE%(N%, A1$, A2$)
    MESSAGE% = MESSAGE%(N%, A1$, A2$, "", "")
END FUNCTION

FUNCTION MESSAGE%(N%, A1$, A2$, A3$)
    MESSAGE% = MESSAGE%(N%, A1$, A2$, A3$, "")
END FUNCTION

FUNCTION MESSAGE%(N%, A1$, A2$, A3$, A4$)
    CH% = NEXTFILE
    L$ = SYSENV$(1017, "b_lang")
    F$ = "system\ovrin/os/message/message" + STR$(VAL(L$)) + ":s"
    CALL FIND_FILE(F$, SIZE, DAYS, SECONDS, TYPE%, PROT%, OWNER%, RLEN%, KLEN%, LINK%)
    IF TYPE% = 0 AND VAL(L$) <> 0 THEN
        F$ = "system\gemlo/os/message/message0:s"
        CALL FIND_FILE(F$, SIZE, DAYS, SECONDS, TYPE%, PROT%, OWNER%, RLEN%, KLEN%, LINK%)
    ENDIF
    OPEN #CH%, F$, DIRECT, READ, 256
    LINPUT KEY #CH%, N% + 1, T$
    CLOSE #CH%
    P% = 1
    WHILE P% <= LEN(T$)
        IF MID$(T$, P%, 1) <> "{" THEN
            PRINT MID$(T$, P%, 1);
            P% = P% + 1
        ELSE
            Q% = SCH(P%, T$, "}")
            IF Q% = 0 THEN
                PRINT "{";
                P% = P% + 1
            ELSE
                K% = VAL(MID$(T$, P% + 1, Q% - P% - 1))
                SELECT CASE K%
                CASE 0, 1
                    PRINT A1$;
                CASE 2
                    PRINT A2$;
                CASE 3
                    PRINT A3$;
                CASE 4
                    PRINT A4$;
                CASE ELSE
                    PRINT CHR$(34); "..."; CHR$(34);
                END SELECT
                P% = Q% + 1
            ENDIF
        ENDIF
    WEND
    MESSAGE% = N%
END FUNCTION

SUB DIAG(FILE$)
    DIM FI AS FILEINFO
    FI = FINDFILE(FILE$)
    IF FI.FTYPE% = 2 THEN
        CALL DIAG_IND(FILE$)
    ELSEIF FI.FTYPE% = 8 THEN
        CALL DIAG_DIR(FILE$)
    ELSE
        PRINT "File "; FILE$; " ignored not indexed nor direct"
    ENDIF
END SUB

REM The text as one word of a shell line: between single quotes, each quote written as '\''.
FUNCTION SHELLWORD$(TEXT$)
    SHELLWORD$ = "'" + REPLACE$(TEXT$, "'", "'\''") + "'"
END FUNCTION

SUB DIAG_IND(FILE$)
    CALL OVRIN_TO_LINUX_FILENAME(PATH$, FILE$)
    SYSTEM "shell dcheck -b -- " + SHELLWORD$(PATH$)
    SYSTEM "shell dcheck -f -- " + SHELLWORD$(PATH$)
    OPEN #1, FILE$, KEYED, READ WRITE, 256
    CALL READNEXT_IND
    WHILE NOT EOF(1)
        CALL READNEXT_IND
    WEND
    CLOSE #1
END SUB

SUB READNEXT_IND
    DIM A$(100)
    TRY
        MAT READ NEXT #1, KEY K$, A$
    CATCH N%
        SELECT CASE N%
        CASE 87
            DELETE #1, KEY K$
            PRINT "Record "; CHR$(34); K$; CHR$(34); " deleted"
        CASE 88
            RAW READ KEY #1, KEY K$, R$
            IF FIXRECORD%(K$, R$) THEN
                CALL IND_WRITE(GETFILE(1), K$, R$)
                IF CALL_RETURN_VALUE <> 0 THEN ERROR CALL_RETURN_VALUE
                PRINT "Record "; CHR$(34); K$; CHR$(34); " repaired"
            ENDIF
        CASE ELSE
            THROW N%
        END SELECT
    END TRY
END SUB

SUB DIAG_DIR(FILE$)
    OPEN #1, FILE$, DIRECT, READ WRITE, 256
    CALL READNEXT_DIR
    WHILE NOT EOF(1)
        CALL READNEXT_DIR
    WEND
    CLOSE #1
END SUB

SUB READNEXT_DIR
    DIM A$(100)
    TRY
        MAT READ NEXT #1, N&, A$
    CATCH E%
        SELECT CASE E%
        CASE 87
            DELETE #1, N&
            PRINT "Record "; N&; " deleted"
        CASE 88
            RAW READ KEY #1, N&, R$
            IF FIXRECORD%(STR$(N&), R$) THEN
                CALL DIR_WRITE(GETFILE(1), N&, R$)
                IF CALL_RETURN_VALUE <> 0 THEN ERROR CALL_RETURN_VALUE
                PRINT "Record "; N&; " repaired"
            ENDIF
        CASE ELSE
            THROW E%
        END SELECT
    END TRY
END SUB

REM Puts back a string length byte that went from 128 to 231, recognised by what follows the
REM string. Positions are 1-based; one past the record reads as 0 and passes for a tag.
FUNCTION FIXRECORD%(NAME$, REC$)
    TAGS$ = CHR$(1) + CHR$(2) + CHR$(3) + CHR$(4) + CHR$(5) + CHR$(12)
    N = LEN(REC$)
    P = 1
    CHANGED% = 0
    F231% = 0
    WHILE P <= N
        SELECT CASE ASC(MID$(REC$, P, 1))
        CASE 0
            EXIT WHILE
        CASE 1
            P = P + 3
        CASE 2, 3, 6
            P = P + 9
        CASE 9
            P = P + 5
        CASE 4
            P = P + 1
            L = ASC(MID$(REC$, P, 1))
            P = P + 1
            IF L = 231 AND ASC(MID$(REC$, P + 231, 1)) <> 4 AND SCH(1, TAGS$, MID$(REC$, P + 128, 1)) THEN
                MID$(REC$, P - 1, 1) = CHR$(128)
                L = 128
                CHANGED% = -1
            ENDIF
            P = P + L
        CASE 5
            P = P + 1
            L = 0
            FOR B% = 0 TO 3
                IF ASC(MID$(REC$, P + B%, 1)) = 231 THEN F231% = -1
                L = L + ASC(MID$(REC$, P + B%, 1)) * 256 ^ B%
            NEXT B%
            P = P + 4
            IF F231% AND (ASC(MID$(REC$, P + L, 1)) = 0 OR SCH(1, TAGS$, MID$(REC$, P + L, 1)) = 0) THEN
                Q = P
                WHILE SCH(1, TAGS$, MID$(REC$, Q, 1)) = 0
                    Q = Q + 1
                WEND
                L = Q - P
                FOR B% = 0 TO 3
                    IF ASC(MID$(REC$, P - 4 + B%, 1)) = 231 AND INT(L / 256 ^ B%) MOD 256 = 128 THEN
                        MID$(REC$, P - 4 + B%, 1) = CHR$(128)
                        CHANGED% = -1
                    ENDIF
                NEXT B%
            ENDIF
            P = P + L
        CASE 12
            P = P + 1
            L = ASC(MID$(REC$, P, 1)) + 256 * ASC(MID$(REC$, P + 1, 1))
            P = P + 2 + L
        CASE ELSE
            PRINT "Corrupted record "; NAME$
            EXIT WHILE
        END SELECT
    WEND
    FIXRECORD% = CHANGED%
END FUNCTION
