package com.vantrel.vs.vad.api;

/** Value class of the natives (test stand-in). */
public class VADSEGRecording {
  public int length;
  public byte[] data;
}
