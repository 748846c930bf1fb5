package com.vantrel.vs.vad.api;

/** Value class of the natives (test stand-in). */
public class VADVLMProperties {
  public int repeats;
  public int timeout;
  public String comments;
  private int user;

  public VADVLMProperties(int repeats, int timeout, String comments, int user) {
    this.repeats = repeats;
    this.timeout = timeout;
    this.comments = comments;
    this.user = user;
  }

  public int user() {
    return user;
  }
}
