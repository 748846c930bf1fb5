package com.vantrel.vs.vad.api;

/** Value class of the natives (test stand-in). */
public class VADCTLStatement {
  public String name;
  public String value;

  public VADCTLStatement(String name, String value) {
    this.name = name;
    this.value = value;
  }
}
