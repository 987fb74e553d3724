REM printdrain: the printing side of the spooler. Once a second it walks the printer records of
REM the queue file and hands each report due on a printer to the print command ovlp, then counts
REM the copy, rewrites or removes the report record and erases the file of a finished report.
OPTION PRIV 0
REM A record held longer than this ends the program with its message: every spooling member may
REM write the queue, and a record he holds must not stop the printing for ever unseen.
OPTION LOCK 10

TYPE SPPRINTER
    STATUS%
    ACTION%
    QUEUES$
    BCKPAGE%
    CURPAGE%
    REPORT@
    TOPRINT@
END TYPE

TYPE SPREPORT
    LOGIN$
    OWNER$
    TITLE$
    TIMESTMP
    QUEUE$
    NPAGES%
    COPIES%
    STATUS%
    PCOPIES%
    HIDDEN%
    DATEHIDDEN$
    HIDDENBY$
END TYPE

SPOOLER_BASE$ = "system\ovrin/spooler"

SUB MAIN
    IF VAL(SYSENV$(1017, "ovwm")) AND VAL(SYSENV$(36)) = 0 THEN A$ = SYSENV$(36, "-1")
    IF LCASE$(CMDARG$(1)) = "--version" OR LCASE$(CMDARG$(1)) = "-v" THEN
        PRINT "printdrain 26.01.15 - Ovrin utility programs"
        END 0
    ENDIF
    DIM P AS SPPRINTER
    DIM R AS SPREPORT
    OPEN #1, SPOOLER_BASE$ + "/system.spooler.queue:s", KEYED, READWRITE, 256
    OPEN #2, SPOOLER_BASE$ + "/system.spooler.queue:s", KEYED, READWRITE, 256
    WHILE -1
        SLEEP 1
        READ KEY #1, "      0": COUNTER@
        READ NEXT #1, KEY PKEY$: P
        WHILE LEFT$(PKEY$, 1) = " " AND NOT EOF(1)
            WB% = 0
            IF P.ACTION% AND 1 THEN
                P.ACTION% = 0
                P.STATUS% = 4
                WB% = -1
            ELSE
                IF P.TOPRINT@ <> 0 THEN
                    RKEY$ = FORMAT$(P.TOPRINT@, "9999999")
                    READ KEY #2, RKEY$: R
                    REM No record under the key: the report is gone, and the request with it.
                    IF EOF(2) THEN
                        P.TOPRINT@ = 0
                        WB% = -1
                    ELSE
                        CALL PRINT_REPORT(PKEY$, P, RKEY$, R, WB%)
                    ENDIF
                ENDIF
                IF P.STATUS% AND 1 THEN
                    R0@ = P.REPORT@
                    READ KEY #2, FORMAT$(R0@, "9999999"): R
                    READ NEXT #2, KEY RKEY$: R
                    WHILE NOT EOF(2)
                        CALL PRINT_REPORT(PKEY$, P, RKEY$, R, WB%)
                        IF P.STATUS% <> 1 THEN EXIT WHILE
                        READ NEXT #2, KEY RKEY$: R
                    WEND
                    IF P.STATUS% = 1 THEN
                        READ KEY #2, "0000000": R
                        READ NEXT #2, KEY RKEY$: R
                        WHILE VAL(RKEY$) <= R0@ AND NOT EOF(2)
                            CALL PRINT_REPORT(PKEY$, P, RKEY$, R, WB%)
                            IF P.STATUS% <> 1 THEN EXIT WHILE
                            READ NEXT #2, KEY RKEY$: R
                        WEND
                    ENDIF
                ENDIF
                IF WB% THEN P.STATUS% = 1
            ENDIF
            IF WB% THEN WRITE KEY #1, PKEY$: P
            READ NEXT #1, KEY PKEY$: P
        WEND
        UNLOCK #1
        UNLOCK #2
    WEND
END SUB

SUB PRINT_REPORT(PKEY$, P AS SPPRINTER, RKEY$, R AS SPREPORT, WB%)
    P.REPORT@ = VAL(RKEY$)
    IF R.PCOPIES% >= R.COPIES% THEN EXIT SUB
    IF P.REPORT@ <> P.TOPRINT@ THEN
        IF SCH(1, P.QUEUES$, R.QUEUE$) = 0 OR (R.STATUS% AND 5) <> 1 THEN EXIT SUB
        WB% = -1
    ENDIF
    FILE$ = SPOOLER_BASE$ + "/system.spooler.f" + RKEY$ + ":s"
    REM The print command gets the report opened here, never its name, under which a member may
    REM have put a link, a FIFO or another user's file; what is no report of the user its record
    REM names stays in the queue, said once, and the scan goes on.
    IN$ = REPORT_OPEN$(LINUXFILE$(FILE$), R.LOGIN$, WHY$)
    IF IN$ = "" THEN
        IF WHY$ <> "" THEN PRINT "printdrain: report "; RKEY$; " not printed, left in the queue: "; WHY$
        EXIT SUB
    ENDIF
    DIM W$(10)
    MAT W$ = SPLIT(SYSENV$(1017, "b_prt" + LTRIM$(PKEY$)), ",")
    DEST$ = W$(1)
    CLASS$ = "null"
    TRAY$ = ""
    SIDE$ = ""
    FOR I% = 2 TO UBOUND(W$, 1)
        O$ = LCASE$(W$(I%))
        IF LEFT$(O$, 6) = "queue=" OR LEFT$(O$, 7) = "copies=" OR LEFT$(O$, 5) = "copy=" THEN
        ELSEIF O$ = "tray1" OR O$ = "tray2" THEN
            TRAY$ = O$
        ELSEIF O$ = "1side" OR O$ = "long" OR O$ = "short" THEN
            SIDE$ = O$
        ELSEIF (LEFT$(O$, 1) = "l" OR LEFT$(O$, 1) = "p") AND NBR(MID$(O$, 2)) THEN
        ELSEIF LEFT$(O$, 1) = "c" AND NBR(MID$(O$, 2)) THEN
            CLASS$ = GETCLASS$(VAL(MID$(O$, 2)))
        ELSEIF O$ = "hold" OR O$ = "nohold" THEN
        ELSEIF NOT NBR(O$) AND LEN(O$) > 1 THEN
            CLASS$ = W$(I%)
        ENDIF
    NEXT I%
    C$ = "shell ovlp " + QUOTE$("--class=" + CLASS$) + " " + QUOTE$("--in=" + IN$)
    IF TRAY$ <> "" THEN C$ = C$ + " " + QUOTE$("--" + TRAY$)
    IF SIDE$ <> "" THEN C$ = C$ + " " + QUOTE$("--" + SIDE$)
    C$ = C$ + " -d"
    IF DEST$ <> "" THEN C$ = C$ + " " + QUOTE$(DEST$)
    IF R.TITLE$ <> "" THEN C$ = C$ + " -t " + QUOTE$(R.TITLE$)
    SYSTEM C$
    CALL REPORT_CLOSE(IN$)
    REM A copy that did not reach the print command is no copy: the report stays as it was, to be
    REM tried again, and the scan of this printer ends for the cycle.
    IF CSI_RETURN_CODE <> 0 THEN
        PRINT "printdrain: report "; RKEY$; " not printed, ovlp ended with status"; CSI_RETURN_CODE
        P.STATUS% = 2
        EXIT SUB
    ENDIF
    R.PCOPIES% = R.PCOPIES% + 1
    IF P.REPORT@ = P.TOPRINT@ THEN
        P.TOPRINT@ = 0
        WB% = -1
    ENDIF
    IF R.STATUS% AND 128 THEN
        IF R.PCOPIES% < R.COPIES% THEN
            R.STATUS% = 130
            P.STATUS% = 2
        ELSE
            R.STATUS% = 132
            P.STATUS% = 1
        ENDIF
        WRITE KEY #2, RKEY$: R
    ELSEIF R.PCOPIES% < R.COPIES% THEN
        R.STATUS% = 2
        P.STATUS% = 2
        WRITE KEY #2, RKEY$: R
    ELSE
        P.STATUS% = 8
        DELETE #2, RKEY$
        CALL FILE_ERASE(FILE$)
    ENDIF
END SUB

FUNCTION GETCLASS$(N%)
    CH% = NEXTFILE
    REM Lines end with a line feed, as the printer driver reads the same list.
    OPEN #CH%, "system\ovrin/driver/filters:s", STREAM, READ, 256 + 64
    RESULT$ = ""
    DIM W$(10)
    LINPUT #CH%, L$
    REM A last line without a line end is read together with the end of the file.
    WHILE NOT EOF(CH%) OR L$ <> ""
        IF LEFT$(L$, 1) <> "#" THEN
            MAT W$ = SPLIT(L$, " " + CHR$(9))
            IF UBOUND(W$, 1) = 2 THEN
                IF VAL(W$(2)) = N% THEN
                    RESULT$ = W$(1)
                    EXIT WHILE
                ENDIF
            ENDIF
        ENDIF
        IF EOF(CH%) THEN EXIT WHILE
        LINPUT #CH%, L$
    WEND
    CLOSE #CH%
    GETCLASS$ = RESULT$
END FUNCTION

REM One argument for the shell whatever the text holds, quoted as the utilities quote (SHELLARG$).
REM An argument ends at a NUL character: a command line cannot hold one.
$INCLUDE "../include/isamnames.b"
FUNCTION QUOTE$(T$)
    N@ = SCH(1, T$, CHR$(0))
    IF N@ THEN T$ = LEFT$(T$, N@ - 1)
    QUOTE$ = SHELLARG$(T$)
END FUNCTION
