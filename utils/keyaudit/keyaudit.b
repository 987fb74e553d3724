REM keyaudit: checks keyed files with dcheck, repairs a damaged index, rebuilds a file from its
REM data when dcheck cannot, and runs rowmend over the records on request.
OPTION PRIV 5
RVON$ = CRT$("rvon")
RVOFF$ = CRT$("rvoff")
CALL MAIN

SUB MAIN
    IF VAL(SYSENV$(1017, "ovwm")) AND VAL(SYSENV$(36)) = 0 THEN SYSENV$(36, "-1")
    IF LCASE$(CMDARG$(1)) = "--help" OR LCASE$(CMDARG$(1)) = "-h" THEN QUIT "help keyaudit"
    IF LCASE$(CMDARG$(1)) = "--version" OR LCASE$(CMDARG$(1)) = "-v" THEN PRINT "keyaudit 26.04.02": END 0
    FILE$ = LCASE$(CMDARG$(1))
    I% = 2
    WHILE I% <= CMDARGS
        A$ = LCASE$(CMDARG$(I%))
        I% = I% + 1
        IF A$ = "(" OR A$ = ")" THEN CONTINUE
        IF A$ = "files" THEN
            IF SAVE$ <> "" THEN PRINT "Options files and save are not compatible": END 12
            FILES% = -1
        ELSEIF SCH(1, "logfile", A$) = 1 AND LEN(A$) >= 3 THEN
            LOGFILE$ = LCASE$(CMDARG$(I%)): I% = I% + 1
            IF LOGFILE$ = "" THEN PRINT "Log file name missing": END 12
        ELSEIF SCH(1, "keylen", A$) = 1 AND LEN(A$) >= 4 THEN
            KLEN% = VAL(CMDARG$(I%)): I% = I% + 1
        ELSEIF SCH(1, "reclen", A$) = 1 AND LEN(A$) >= 4 THEN
            RLEN& = VAL(CMDARG$(I%)): I% = I% + 1
        ELSEIF A$ = "repair" THEN
            REPAIR% = -1
        ELSEIF A$ = "save" THEN
            SAVE$ = LCASE$(CMDARG$(I%)): I% = I% + 1
            IF SAVE$ = "" THEN PRINT "Save file name missing": END 12
            IF FILES% THEN PRINT "Options files and save are not compatible": END 12
        ELSEIF A$ = "trace" THEN
            TRACE% = -1
        ELSEIF SCH(1, "verify", A$) = 1 AND LEN(A$) >= 3 THEN
            A$ = LCASE$(CMDARG$(I%)): I% = I% + 1
            IF A$ <> "data" THEN PRINT "Invalid option "; A$: END 12
            VERIFY% = -1
        ELSE
            PRINT "Invalid option "; A$: END 12
        ENDIF
    WEND
    IF (KLEN% OR RLEN&) AND FILES% THEN PRINT "Options file, rlen and klen are not compatible": END 12
    IF (RLEN& = 0 AND KLEN%) OR (KLEN% = 0 AND RLEN&) THEN PRINT "reclen or keylen can't be zero": END 12
    IF LOGFILE$ <> "" THEN LOGCH% = NEXTFILE: OPEN #LOGCH%, LOGFILE$, 16, 2, 256
    IF FILES% THEN
        LIST% = NEXTFILE
        OPEN #LIST%, FILE$, 16, 1, 256
        LINPUT #LIST%, L$
        WHILE NOT EOF(LIST%) OR L$ <> ""
            CALL REPAIR_AND_VERIFY(L$, SAVE$, KLEN%, RLEN&, REPAIR%, VERIFY%, TRACE%, LOGCH%, RET%)
            IF EOF(LIST%) THEN EXIT WHILE
            LINPUT #LIST%, L$
        WEND
        CLOSE #LIST%
    ELSE
        CALL REPAIR_AND_VERIFY(FILE$, SAVE$, KLEN%, RLEN&, REPAIR%, VERIFY%, TRACE%, LOGCH%, RET%)
    ENDIF
    END RET%
END SUB

SUB REPAIR_AND_VERIFY(FILE$, SAVE$, KLEN%, RLEN&, REPAIR%, VERIFY%, TRACE%, LOGCH%, RET%)
    RC% = CHECK_FILE(FILE$, KLEN%, RLEN&, REPAIR%, TRACE%, LOGCH%)
    IF RC% AND REPAIR% THEN RC% = REPAIR_FILE(FILE$, SAVE$, KLEN%, RLEN&, TRACE%, LOGCH%, RC%)
    IF RET% = 0 THEN RET% = RC%
    IF VERIFY% THEN CALL VERIFY_FILE(FILE$)
END SUB

REM The shell quoting of the command lines is SHELLARG$, the one the utilities share: each name
REM reaches dcheck and rowmend as one word whatever it holds, and rowmend's argument conversion
REM keeps the double-quoted name whole.
$INCLUDE "../include/isamnames.b"

FUNCTION CHECK_FILE%(FILE$, KLEN%, RLEN&, REPAIR%, TRACE%, LOGCH%)
    CH% = NEXTFILE: OPEN #CH%, FILE$ + ".dat:@", 16, 1, 256: CLOSE #CH%
    RC% = DCHECK%(FILE$, KLEN%, RLEN&, 0)
    IF RC% = 0 THEN CALL LOGMSG(LOGCH%, RC%, FILE$ + " is not damaged")
    IF RC% = 2 THEN CALL LOGMSG(LOGCH%, RC%, "Data file is corrupted, can't repair it")
    IF (RC% = 1 OR RC% = 3) AND REPAIR% = 0 THEN CALL LOGMSG(LOGCH%, RC%, FILE$ + " needs repair, rerun with option repair")
    IF RC% = 4 THEN CALL LOGMSG(LOGCH%, RC%, FILE$ + " is not a OvIsam file but a C-ISAM file")
    IF RC% = 5 THEN CALL LOGMSG(LOGCH%, RC%, FILE$ + " index is too damaged, add keylen and reclen to command line")
    CHECK_FILE% = RC%
END FUNCTION

FUNCTION DCHECK%(FILE$, KLEN%, RLEN&, FLAG%)
    CH% = NEXTFILE: KEYLINE% = 0: RC% = 0
    OPEN #CH%, "dcheck -- " + SHELLARG$(FILE$), 256, 1, 1024 + 64
    LINPUT #CH%, L$
    WHILE NOT EOF(CH%) OR L$ <> ""
        IF RLEN& = 0 AND MID$(L$, 2, 18) = "data record length" THEN
            RLEN& = VAL(RIGHT$(L$, 22))
        ELSEIF KLEN% = 0 AND MID$(L$, 2, 21) = "index 1: uniq char@0/" THEN
            KLEN% = VAL(RIGHT$(L$, 23)): KEYLINE% = -1
        ELSEIF MID$(L$, 2, 8) = "index 2:" THEN
            RC% = 4: EXIT WHILE
        ELSEIF LEFT$(L$, 6) = "fatal " THEN
            RC% = 1
        ELSEIF LEFT$(L$, 20) = "checking index 1..ok" THEN
            RC% = 0
        ELSEIF LEFT$(L$, 18) = "checking index 1.." THEN
            RC% = 3
        ELSEIF LEFT$(L$, 17) = "checking data..ok" THEN
            RC% = 0
        ELSEIF LEFT$(L$, 15) = "checking data.." THEN
            RC% = 2
        ENDIF
        IF EOF(CH%) THEN EXIT WHILE
        LINPUT #CH%, L$
    WEND
    CLOSE #CH%
    IF KEYLINE% = 0 AND KLEN% = 0 AND RLEN& = 0 THEN RC% = 5 ELSE RLEN& = RLEN& - KLEN% - 1
    DCHECK% = RC%
END FUNCTION

SUB LOGMSG(LOGCH%, CODE%, TEXT$)
    IF LOGCH% THEN PRINT #LOGCH%, STR$(CODE%); ":"; TEXT$
    PRINT STR$(CODE%); ":"; TEXT$
END SUB

FUNCTION REPAIR_FILE%(FILE$, SAVE$, KLEN%, RLEN&, TRACE%, LOGCH%, CHECKED%)
    SYSTEM "shell dcheck -b -- " + SHELLARG$(FILE$) + " >/dev/null"
    RC% = CSI_RETURN_CODE
    IF RC% = 0 THEN CALL LOGMSG(LOGCH%, 0, FILE$ + " index successfuly repaired"): REPAIR_FILE% = 0: EXIT FUNCTION
    IF CHECKED% = 4 THEN CALL LOGMSG(LOGCH%, RC%, FILE$ + " index repair failed, a file with a second index is not rebuilt"): REPAIR_FILE% = RC%: EXIT FUNCTION
    IF KLEN% <= 0 THEN CALL LOGMSG(LOGCH%, RC%, FILE$ + " index repair failed, no rebuild without keylen and reclen"): REPAIR_FILE% = 5: EXIT FUNCTION
    CALL LOGMSG(LOGCH%, RC%, FILE$ + " index repair failed, rebuilding from scratch in progress")
    IF SAVE$ <> "" THEN
        CALL FILE_COPY(FILE$ + ".dat:@", SAVE$ + ".dat:@", -1)
        IF CALL_RETURN_VALUE = 0 THEN CALL FILE_COPY(FILE$ + ".idx:@", SAVE$ + ".idx:@", -1)
        IF CALL_RETURN_VALUE THEN CALL LOGMSG(LOGCH%, CALL_RETURN_VALUE, FILE$ + " not copied to " + SAVE$ + ", not rebuilt"): REPAIR_FILE% = CALL_RETURN_VALUE: EXIT FUNCTION
        PRINT FILE$; " copied to "; SAVE$
    ENDIF
    CALL REBUILD_INDEX(FILE$, KLEN%, RLEN&, TRACE%, LOGCH%, RC%)
    IF RC% = 0 THEN CALL LOGMSG(LOGCH%, 0, FILE$ + " index successfuly rebuilded")
    REPAIR_FILE% = RC%
END FUNCTION

REM The damaged file keeps its name until the rebuilt one can take it: its data and index first
REM step aside (the name + ".dat~" and ".idx~"), go once the rebuilt file stands under the name,
REM and come back when it cannot. A work file or a set-aside file already there may be the only
REM copy of a file from an earlier run that failed: it is never erased, the repair stops and says
REM where it is.
SUB REBUILD_INDEX(FILE$, KLEN%, RLEN&, TRACE%, LOGCH%, RC%)
    W$ = SYSENV$(20, "keyaudit.repair") + SYSENV$(3)
    CALL OVRIN_TO_LINUX_FILENAME(WL$, W$)
    OD$ = FILE$ + ".dat~": OI$ = FILE$ + ".idx~"
    HELD$ = ""
    IF PRESENT%(WL$ + ".dat") OR PRESENT%(WL$ + ".idx") THEN
        HELD$ = WL$
    ELSEIF PRESENT%(OD$) OR PRESENT%(OI$) THEN
        HELD$ = OD$ + " or " + OI$
    ENDIF
    IF HELD$ <> "" THEN RC% = 5: CALL LOGMSG(LOGCH%, RC%, FILE$ + " not rebuilt, " + HELD$ + " is left from an earlier repair and may be the only copy of a file, move it away first"): EXIT SUB
    RC% = SLOTS_FIT%(FILE$, KLEN%, RLEN&, LOGCH%)
    IF RC% THEN EXIT SUB
    A% = NEXTFILE: OPEN #A%, FILE$ + ".dat:@", 16, 1, 256
    CREATE W$, 2, RLEN&, KLEN%
    B% = NEXTFILE: OPEN #B%, W$, 2, 3, 256
    CALL SEQ_FREAD(#A%, R$, KLEN% + 1 + RLEN& + 1): RC% = 0
    WHILE NOT CALL_RETURN_VALUE
        IF RIGHT$(R$, LEN(R$)) = CHR$(10) THEN
            R$ = LEFT$(R$, LEN(R$) - 1)
            CALL IND_WRITE(#B%, LEFT$(R$, KLEN%), RIGHT$(R$, KLEN% + 2))
            IF CALL_RETURN_VALUE THEN RC% = CALL_RETURN_VALUE: EXIT WHILE
            IF TRACE% THEN CALL PRINT_DATA(R$, KLEN%, RLEN&): WAIT
        ENDIF
        CALL SEQ_FREAD(#A%, R$, KLEN% + 1 + RLEN& + 1)
    WEND
    IF RC% = 0 AND LEN(R$) THEN CALL LOGMSG(LOGCH%, 2, FILE$ + " ends in a partial record of " + STR$(LEN(R$)) + " bytes, left out")
    CLOSE #B%: CLOSE #A%
    IF RC% THEN CALL LOGMSG(LOGCH%, RC%, FILE$ + " not rebuilt, writing " + W$ + " failed, the file is unchanged"): CALL FILE_ERASE(W$): EXIT SUB
    CALL FILE_RENAME(FILE$ + ".idx:@", OI$ + ":@")
    IDX% = CALL_RETURN_VALUE = 0
    SIDE$ = OI$: IF IDX% OR CALL_RETURN_VALUE = 2 THEN SIDE$ = OD$: CALL FILE_RENAME(FILE$ + ".dat:@", OD$ + ":@")
    RC% = CALL_RETURN_VALUE
    IF RC% THEN
        IF IDX% THEN CALL FILE_RENAME(OI$ + ":@", FILE$ + ".idx:@")
        CALL LOGMSG(LOGCH%, RC%, FILE$ + " not rebuilt, it could not be set aside as " + SIDE$ + ", the file is unchanged")
        CALL FILE_ERASE(W$)
        EXIT SUB
    ENDIF
    CALL FILE_RENAME(W$, FILE$ + ":@")
    RC% = CALL_RETURN_VALUE
    IF RC% = 0 THEN
        CALL FILE_ERASE(OD$ + ":@")
        IF IDX% THEN CALL FILE_ERASE(OI$ + ":@")
        EXIT SUB
    ENDIF
    CALL FILE_RENAME(OD$ + ":@", FILE$ + ".dat:@")
    IF CALL_RETURN_VALUE = 0 AND IDX% THEN CALL FILE_RENAME(OI$ + ":@", FILE$ + ".idx:@")
    IF CALL_RETURN_VALUE THEN CALL LOGMSG(LOGCH%, RC%, FILE$ + " rebuilt as " + WL$ + ", putting it in place failed, the damaged file is kept as " + OD$ + " and " + OI$): EXIT SUB
    CALL LOGMSG(LOGCH%, RC%, FILE$ + " rebuilt as " + WL$ + ", putting it in place failed, the file is unchanged")
END SUB

REM Whether a file is there: any failure to open it but its absence counts as there.
FUNCTION PRESENT%(PATH$)
    PRESENT% = -1
    TRY
        CH% = NEXTFILE: OPEN #CH%, PATH$ + ":@", 16, 1, 256: CLOSE #CH%
    CATCH N%
        IF N% = 30 THEN PRESENT% = 0
    END TRY
END FUNCTION

REM Whether the lengths fit the data file: every slot ends in the mark of a live record (LF) or of
REM a deleted one (0), a live record has 0 in the byte between key and data, which the keyed
REM driver never fills, and some record is live. Other lengths would cut the records up.
FUNCTION SLOTS_FIT%(FILE$, KLEN%, RLEN&, LOGCH%)
    A% = NEXTFILE: OPEN #A%, FILE$ + ".dat:@", 16, 1, 256
    N& = 0: LIVE& = 0: RC% = 0
    CALL SEQ_FREAD(#A%, R$, KLEN% + 1 + RLEN& + 1)
    WHILE NOT CALL_RETURN_VALUE
        N& = N& + 1
        C$ = RIGHT$(R$, LEN(R$))
        IF C$ = CHR$(10) AND MID$(R$, KLEN% + 1, 1) = CHR$(0) THEN
            LIVE& = LIVE& + 1
        ELSEIF C$ <> CHR$(0) THEN
            RC% = 5: EXIT WHILE
        ENDIF
        CALL SEQ_FREAD(#A%, R$, KLEN% + 1 + RLEN& + 1)
    WEND
    CLOSE #A%
    IF RC% = 0 AND N& > 0 AND LIVE& = 0 THEN RC% = 5: N& = 0
    L$ = "keylen " + STR$(KLEN%) + " and reclen " + STR$(KLEN% + 1 + RLEN&)
    IF RC% AND N& THEN CALL LOGMSG(LOGCH%, RC%, FILE$ + " not rebuilt, record " + STR$(N&) + " does not fit " + L$ + ", the file is unchanged")
    IF RC% AND N& = 0 THEN CALL LOGMSG(LOGCH%, RC%, FILE$ + " not rebuilt, no record fits " + L$ + ", the file is unchanged")
    SLOTS_FIT% = RC%
END FUNCTION

SUB PRINT_DATA(R$, KLEN%, RLEN&)
    K$ = LEFT$(R$, KLEN%)
    WHILE LEN(K$) AND RIGHT$(K$, LEN(K$)) = CHR$(0): K$ = LEFT$(K$, LEN(K$) - 1): WEND
    FOR I% = 1 TO LEN(K$)
        IF ISPRINT(MID$(K$, I%, 1)) THEN PRINT MID$(K$, I%, 1); ELSE PRINT RVON$; RIGHT$(HEXOF$(ASC(MID$(K$, I%, 1))), 3); RVOFF$;
    NEXT I%
    PRINT ": ";
    WHILE LEN(R$) > KLEN% + 1 AND RIGHT$(R$, LEN(R$)) = CHR$(0): R$ = LEFT$(R$, LEN(R$) - 1): WEND
    FOR I% = KLEN% + 2 TO LEN(R$)
        IF ISPRINT(MID$(R$, I%, 1)) THEN PRINT MID$(R$, I%, 1); ELSE PRINT RVON$; RIGHT$(HEXOF$(ASC(MID$(R$, I%, 1))), 3); RVOFF$;
    NEXT I%
    PRINT
END SUB

REM rowmend's argument conversion keeps a double-quoted name whole and as it stands, but has no way
REM to keep a double quote inside it: such a name goes over as the one line of a list (rowmend's
REM option files), written afresh. PRINT would turn a carriage return into the line end, so a
REM name that also holds one keeps the argument.
SUB VERIFY_FILE(FILE$)
    IF SCH(1, FILE$, """") = 0 OR SCH(1, FILE$, CHR$(13)) THEN SYSTEM "shell rowmend " + SHELLARG$("""" + FILE$ + ":@"""): EXIT SUB
    L$ = SYSENV$(20, "keyaudit.verify") + SYSENV$(3)
    TRY: ERASE L$: CATCH: END TRY
    CH% = NEXTFILE: OPEN #CH%, L$, 16, 2, 256: PRINT #CH%, FILE$ + ":@": CLOSE #CH%
    SYSTEM "shell rowmend " + SHELLARG$(L$) + " files"
    TRY: ERASE L$: CATCH: END TRY
END SUB
