package com.vantrel.vs.vad.api;

/** A VADapi that lacks the reply field pp_resp: a query's look-up fails. */
public class VADapi {
  static {
    System.loadLibrary("apsjni");
  }

  public int applInfMax;
  public int applInfCount;

  public native int VADQueryApplicationInfoint(int handle);
}
