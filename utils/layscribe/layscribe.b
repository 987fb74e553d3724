REM layscribe: the description of an existing ISAM file that has none. The key parts of its
REM indexes, as dcheck reports them, become fields FLD1, FLD2 ... at their positions; the gaps
REM between them and the rest of the record become character fields.
$INCLUDE "fileinfo.b"
$INCLUDE "isamnames.b"
OPTION BASE 0

CLASS TOKENIZER
    M_STRING$
    M_SEPARATORS$
    M_INDEX@

    SUB NEW(TEXT$, SEPARATORS$)
        M_STRING$ = TEXT$
        M_SEPARATORS$ = SEPARATORS$
        M_INDEX@ = 1
    END SUB

    FUNCTION NEXTTOKEN$
        IF M_INDEX@ > LEN(M_STRING$) THEN
            NEXTTOKEN$ = ""
            EXIT FUNCTION
        ENDIF
        I@ = INDEXOF@(M_STRING$, M_SEPARATORS$, M_INDEX@)
        IF I@ = 0 THEN
            NEXTTOKEN$ = MID$(M_STRING$, M_INDEX@, LEN(M_STRING$))
            M_INDEX@ = LEN(M_STRING$) + 1
        ELSE
            NEXTTOKEN$ = MID$(M_STRING$, M_INDEX@, I@ - M_INDEX@)
            M_INDEX@ = SKIPSEPARATORS@(I@ + 1)
        ENDIF
    END FUNCTION

    FUNCTION HASNEXT%
        HASNEXT% = M_INDEX@ < LEN(M_STRING$)
    END FUNCTION

    FUNCTION INDEXOF@(TEXT$, SEPARATORS$, START@)
        INDEXOF@ = 0
        FOR P@ = START@ TO LEN(TEXT$)
            IF SCH(1, SEPARATORS$, MID$(TEXT$, P@, 1)) THEN
                INDEXOF@ = P@
                EXIT FUNCTION
            ENDIF
        NEXT P@
    END FUNCTION

    FUNCTION SKIPSEPARATORS@(P@)
        WHILE SCH(1, M_SEPARATORS$, MID$(M_STRING$, P@, 1)) AND P@ < LEN(M_STRING$)
            P@ = P@ + 1
        WEND
        SKIPSEPARATORS@ = P@
    END FUNCTION
END CLASS

TRACE% = 0
CALL MAIN

SUB MAIN
    IF VAL(SYSENV$(1017, "ovwm")) AND VAL(SYSENV$(36)) = 0 THEN A$ = SYSENV$(36, "-1")
    IF LCASE$(CMDARG$(1)) = "--help" OR LCASE$(CMDARG$(1)) = "-h" THEN QUIT "help layscribe"
    IF LCASE$(CMDARG$(1)) = "--version" OR LCASE$(CMDARG$(1)) = "-v" THEN
        PRINT "layscribe 26.01.15 - Ovrin utility programs"
        END 0
    ENDIF
    IF CMDARGS < 1 THEN
        PRINT "File name missing"
        END 1
    ENDIF
    F$ = LCASE$(CMDARG$(1))
    TRACE% = CMDARG$(2) = "-t"
    CALL SPLITNAME(F$, D$)
    DIM M$(10)
    DIM FI AS FILEINFO
    FI = FINDFILE(F$ + ".dsc" + D$)
    IF FI.FTYPE% = 0 OR FI.OWNER% <> VAL(SYSENV$(2)) THEN
        N% = LOADDESC%(F$, D$, M$(), UBOUND(M$, 1))
        IF N% THEN CALL GENDESC(F$, D$, M$(), UBOUND(M$, 1), N%)
    ELSE
        PRINT "File " + LINUXFILE$(F$ + ".dsc" + D$) + " already exists"
    ENDIF
    END 0
END SUB

REM The key parts dcheck reports, one entry each ("##### " position, "##### " length, type);
REM the record length, or 0 when there is nothing to describe. Numbers the description cannot
REM hold are refused.
FUNCTION LOADDESC%(F$, D$, M$(), COUNT%)
    N% = 0
    R = 0
    REFUSED% = 0
    CALL OPENSTRUCTURE(3, F$ + D$)
    LINPUT #3, L$
    WHILE NOT EOF(3)
        IF ISSTRUCTURE%(L$, F$ + D$) THEN
            LINPUT #3, L$
            R = RECORDLENGTH(L$)
            IF R < 0 THEN REFUSED% = -1
        ELSEIF MID$(L$, 1, 6) = " index" AND ISDIGIT(MID$(L$, 8, 1)) THEN
            DIM T AS TOKENIZER(MID$(L$, 2, LEN(L$)), " :@/")
            A$ = T.NEXTTOKEN$ + T.NEXTTOKEN$ + T.NEXTTOKEN$
            WHILE T.HASNEXT% AND NOT REFUSED%
                Y$ = T.NEXTTOKEN$
                KP = VAL(T.NEXTTOKEN$)
                KL = VAL(T.NEXTTOKEN$)
                IF KP > 32767 OR KL > 32767 THEN
                    PRINT "Key part at"; KP; "of length"; KL; "is above 32767, no description written"
                    REFUSED% = -1
                ELSEIF KL <> 0 THEN
                    N% = N% + 1
                    IF UBOUND(M$, 1) < N% THEN REDIM PRESERVE M$(N%)
                    M$(N%) = FORMAT$(KP, "##### ") + FORMAT$(KL, "##### ") + Y$
                    IF TRACE% THEN PRINT N%; M$(N%)
                ENDIF
            WEND
        ELSEIF MID$(L$, 1, 5) = "ERROR" THEN
            PRINT L$
            EXIT WHILE
        ENDIF
        IF REFUSED% THEN EXIT WHILE
        LINPUT #3, L$
    WEND
    CLOSE #3
    IF N% THEN REDIM PRESERVE M$(N%)
    IF REFUSED% THEN R = 0
    LOADDESC% = R
END FUNCTION

REM The description file and the console listing from the entries, sorted by position and
REM length: a field per key part where none stands yet, character fields in the gaps and up to
REM the record length. Empty entries (a file without index keeps them) and key parts that start
REM inside the field before them describe nothing, so no two fields overlap.
SUB GENDESC(F$, D$, M$(), N%, R%)
    DIM X%(N%)
    SORT X%(), M$()
    IF TRACE% THEN
        PRINT STRING$(20, "-")
        FOR I% = 1 TO N%
            PRINT X%(I%), M$(X%(I%))
        NEXT I%
    ENDIF
    OPEN #2, F$ + ".dsc" + D$, STREAM, WRITE, 256 + 64
    PRINT #2, "DONNEES"; CHR$(9); "POSITION"; CHR$(9); "INI"; CHR$(9); "TAILLE"; CHR$(9); "TYPE"; CHR$(9); "CONTENU"
    H% = -1
    L% = 1
    M% = 0
    FOR I% = 1 TO N%
        DIM T AS TOKENIZER(TRIM$(M$(X%(I%))), " ")
        P% = VAL(T.NEXTTOKEN$)
        S% = VAL(T.NEXTTOKEN$)
        T$ = T.NEXTTOKEN$
        IF S% > 0 AND P% <> H% AND P% >= M% THEN
            IF M% < P% THEN
                CALL FIELD(L%, M%, P% - M%, "char")
                M% = P%
            ENDIF
            CALL FIELD(L%, P%, S%, T$)
            M% = M% + S%
            H% = P%
        ENDIF
    NEXT I%
    IF M% < R% THEN CALL FIELD(L%, M%, R% - M%, "char")
    CLOSE #2
END SUB

REM One field line, in the file and on the console; the next field number.
SUB FIELD(L%, P%, S%, T$)
    PRINT #2, "FLD"; STR$(L%); CHR$(9); P%; CHR$(9); S%; CHR$(9); T$
    PRINT "FLD"; STR$(L%); CHR$(9); P%; CHR$(9); S%; CHR$(9); T$
    L% = L% + 1
END SUB
